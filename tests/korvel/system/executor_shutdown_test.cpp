// A task parked forever on one of the runtime's primitives must be freed when
// its executor stops. The primitive holds the task's resume handler and the
// task's frame holds the primitive, so nothing else would break that cycle
// (LeakSanitizer reports it when the program exits).
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "korvel/system/async_mutex.hpp"
#include "korvel/system/event.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/system/timeout.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

// Marks its flag when the frame that holds it is destroyed.
class FrameWitness {
public:
    explicit FrameWitness(std::shared_ptr<std::atomic<bool>> freed) : freed_(std::move(freed)) {}
    FrameWitness(FrameWitness&&) noexcept = default;
    FrameWitness& operator=(FrameWitness&&) = delete;
    ~FrameWitness() {
        if (freed_) {
            *freed_ = true;
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> freed_;
};

// Each task sets `started` right before its last wait; nothing suspends in
// between, so the wait is parked by the time `stop` has joined the workers.
asio::awaitable<void> wait_event(FrameWitness, Event started) {
    Event never;
    started.set();
    co_await never.wait();
}

asio::awaitable<void> wait_event_holding_executor(FrameWitness, Event started, ExecutorPtr) {
    started.set();
    co_await Event().wait();
}

asio::awaitable<void> receive_queue(FrameWitness, Event started) {
    auto queue = unbounded_queue<int>();
    started.set();
    (void)co_await queue.second.receive();
}

asio::awaitable<void> lock_held_mutex(FrameWitness, Event started) {
    AsyncMutex mutex;
    auto held = co_await mutex.lock();
    started.set();
    (void)co_await mutex.lock();
}

asio::awaitable<void> receive_subscription(FrameWitness, Event started) {
    auto subscriber = Subscriber<int>::make();
    auto subscription = co_await subscriber->subscribe();
    started.set();
    (void)co_await subscription.receive();
}

asio::awaitable<void> wait_with_timeout(FrameWitness, Event started) {
    constexpr auto kFarAway = std::chrono::hours(1);
    started.set();
    (void)co_await timeout(Event().wait(), kFarAway);
}

asio::awaitable<Result<>> endless_main(FrameWitness, Event started) {
    started.set();
    co_await Event().wait();
    co_return Result<>{};
}

using Spawn = void (*)(const ExecutorPtr&, FrameWitness, Event);

template <asio::awaitable<void> (*Task)(FrameWitness, Event)>
void spawn(const ExecutorPtr& executor, FrameWitness witness, Event started) {
    TaskHandle::spawn(executor->get_executor(), Task(std::move(witness), std::move(started)));
}

void spawn_holding_executor(const ExecutorPtr& executor, FrameWitness witness, Event started) {
    TaskHandle::spawn(executor->get_executor(),
                      wait_event_holding_executor(std::move(witness), std::move(started), executor));
}

void start_stoppable(const ExecutorPtr& executor, FrameWitness witness, Event started) {
    // An even draw races the stop receive first: both waits are parked then.
    StoppableTask::make([] { return std::uint64_t{0}; })
        ->start(endless_main(std::move(witness), std::move(started)),
                [](Result<>) -> asio::awaitable<void> { co_return; }, ErrorTag::NetworkServiceStopped,
                executor);
}

struct Case {
    std::string name;
    Spawn spawn;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class ExecutorShutdownTest : public veyd_test::ExecutorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExecutorShutdownTest, StopFreesTaskThatWaitsForever) {
    auto freed = std::make_shared<std::atomic<bool>>(false);
    Event started;
    GetParam().spawn(executor_, FrameWitness(freed), started);
    run(started.wait());
    executor_->stop();
    EXPECT_TRUE(*freed);
}

INSTANTIATE_TEST_SUITE_P(
    PendingWaits, ExecutorShutdownTest,
    ::testing::Values(Case{"EventWait", spawn<wait_event>},
                      Case{"EventWaitInTaskHoldingExecutor", spawn_holding_executor},
                      Case{"QueueReceive", spawn<receive_queue>},
                      Case{"MutexLock", spawn<lock_held_mutex>},
                      Case{"SubscriptionReceive", spawn<receive_subscription>},
                      Case{"TimeoutOfEventWait", spawn<wait_with_timeout>},
                      Case{"StoppableTaskMain", start_stoppable}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

using ExecutorStopTest = veyd_test::ExecutorTest;

TEST_F(ExecutorStopTest, PrimitiveKeptElsewhereForgetsTheFreedWaiter) {
    auto freed = std::make_shared<std::atomic<bool>>(false);
    Event started;
    Event kept;
    TaskHandle::spawn(executor_->get_executor(),
                      [](FrameWitness, Event started, Event kept) -> asio::awaitable<void> {
                          started.set();
                          co_await kept.wait();
                      }(FrameWitness(freed), started, kept));
    run(started.wait());
    executor_->stop();
    EXPECT_TRUE(*freed);
    // Nothing is left parked on it to resume.
    kept.set();
}

}  // namespace
}  // namespace korvel::system
