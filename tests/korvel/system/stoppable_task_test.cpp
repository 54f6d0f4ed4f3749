/*
 * Checks a task made of a main coroutine and a stop handler: the handler gets main's own result
 * when main ends, or the given stop value when the task is stopped or main throws. Each test
 * starts a task with a handler that records into a shared `Observed`, waits for its `handled`
 * event and then compares. A stop may come before `start`, while main waits or after the end, and
 * main's frame must be gone before the handler runs.
 */
#include "korvel/system/stoppable_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "korvel/system/event.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::system {
namespace {

using StoppableTaskTest = veyd_test::ExecutorTest;

// Differs from the results the mains here return, so an outcome equal to it shows that the task
// did not end by main's own result.
const Error kStopValue = ErrorTag::NetworkServiceStopped;

// What the stop handler saw, and when.
struct Observed {
    std::optional<Result<>> outcome;
    // Atomic because the handler runs on the executor while the test reads the count from its own
    // thread.
    std::atomic<int> calls{0};
    bool main_gone_at_handler = false;
    // Shared with a witness inside main, which sets it when main's frame lets go of it.
    std::shared_ptr<bool> main_gone = std::make_shared<bool>(false);
    Event handled;
};

StoppableTask::StopHandler record_into(std::shared_ptr<Observed> seen) {
    return [seen](Result<> outcome) -> asio::awaitable<void> {
        ++seen->calls;
        seen->outcome = std::move(outcome);
        seen->main_gone_at_handler = *seen->main_gone;
        // Set last, so that the other fields are written before the test wakes and reads them.
        seen->handled.set();
        co_return;
    };
}

struct Witness {
    explicit Witness(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    ~Witness() { *flag_ = true; }
    std::shared_ptr<bool> flag_;
};

asio::awaitable<Result<>> finish_with(Result<> result, std::shared_ptr<bool> started = {}) {
    if (started) {
        *started = true;
    }
    co_return result;
}

asio::awaitable<Result<>> wait_for(Event go, std::shared_ptr<bool> gone, Event waiting = {}) {
    Witness witness(std::move(gone));
    // Tells the test that main has started and its witness exists. Copies of an event share one
    // state, so the caller's own copy sees this.
    waiting.set();
    co_await go.wait();
    co_return Result<>{};
}

// The parameter lives in the coroutine's frame even if the body never runs. A witness made inside
// the body, as in `wait_for`, would not exist in a main that is never started.
asio::awaitable<Result<>> holding(std::shared_ptr<Witness> /*witness*/) {
    co_return Result<>{};
}

TEST_F(StoppableTaskTest, HandlerGetsMainOutcomeWhenMainEnds) {
    for (const Result<>& result : {Result<>{}, Result<>(fail(ErrorTag::ChannelStopped))}) {
        auto seen = std::make_shared<Observed>();
        StoppableTask::make()->start(finish_with(result), record_into(seen), kStopValue, executor_);
        run(seen->handled.wait());
        EXPECT_EQ(seen->outcome, result);
        EXPECT_EQ(seen->calls, 1);
    }
}

TEST_F(StoppableTaskTest, StopEndsWaitingMainBeforeHandlerRunsOnce) {
    auto seen = std::make_shared<Observed>();
    auto task = StoppableTask::make();
    Event waiting;
    task->start(wait_for(Event(), seen->main_gone, waiting), record_into(seen), kStopValue, executor_);
    // Without this wait the stop could come before main has started, which is a different case.
    run(waiting.wait());
    task->stop();
    task->stop();
    run(seen->handled.wait());
    // This stop comes after the handler has run and must not make it run again; the count below
    // stays 1 after three stops.
    task->stop();
    EXPECT_EQ(seen->outcome, Result<>(fail(kStopValue)));
    EXPECT_TRUE(seen->main_gone_at_handler);
    EXPECT_EQ(seen->calls, 1);
}

// A stop queued before start against a main that is ready at once: the
// injected coin decides which one is looked at first. A stop looked at first
// ends the task before main has taken a step.
TEST_F(StoppableTaskTest, InjectedCoinDecidesTieOfQueuedStopAndReadyMain) {
    struct Case {
        std::uint64_t draw;
        Result<> want;
        bool main_started;
    };
    // Draw 0 looks at the queued stop first, so main never sets its flag; draw 1 looks at main
    // first, and its success is the outcome.
    for (const auto& c : {Case{0, fail(kStopValue), false}, Case{1, Result<>{}, true}}) {
        auto seen = std::make_shared<Observed>();
        auto started = std::make_shared<bool>(false);
        auto task = StoppableTask::make([draw = c.draw] { return draw; });
        task->stop();
        task->start(finish_with({}, started), record_into(seen), kStopValue, executor_);
        run(seen->handled.wait());
        EXPECT_EQ(seen->outcome, c.want) << "draw " << c.draw;
        EXPECT_EQ(*started, c.main_started) << "draw " << c.draw;
    }
}

// Main never starts here, yet what it was given (its frame) must be released
// before the handler runs, as when it is stopped while waiting.
TEST_F(StoppableTaskTest, StopLookedAtFirstReleasesUnstartedMainBeforeHandler) {
    auto seen = std::make_shared<Observed>();
    auto task = StoppableTask::make([] { return std::uint64_t{0}; });
    task->stop();
    task->start(holding(std::make_shared<Witness>(seen->main_gone)), record_into(seen), kStopValue,
                executor_);
    run(seen->handled.wait());
    EXPECT_EQ(seen->outcome, Result<>(fail(kStopValue)));
    EXPECT_TRUE(seen->main_gone_at_handler);
}

TEST_F(StoppableTaskTest, DefaultCoinLetsEitherSideWinATie) {
    int stopped = 0;
    int finished = 0;
    // Ends as soon as both sides have won once. With a fair coin, 64 ties that all go one way have
    // a chance of 1 in 2^63.
    for (int i = 0; i < 64 && (stopped == 0 || finished == 0); ++i) {
        auto seen = std::make_shared<Observed>();
        auto task = StoppableTask::make();
        task->stop();
        task->start(finish_with({}), record_into(seen), kStopValue, executor_);
        run(seen->handled.wait());
        // A successful result tests true and means that main won; the stop value is an error and
        // counts as stopped.
        ++(*seen->outcome ? finished : stopped);
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(finished, 0);
}

TEST_F(StoppableTaskTest, DroppingCallersHandleLeavesTaskRunning) {
    auto seen = std::make_shared<Observed>();
    Event go;
    {
        auto task = StoppableTask::make();
        task->start(wait_for(go, seen->main_gone), record_into(seen), kStopValue, executor_);
    }
    // Set only after the caller's handle is gone, so a normal result proves that the task outlived
    // it.
    go.set();
    run(seen->handled.wait());
    EXPECT_EQ(seen->outcome, Result<>{});
}

asio::awaitable<Result<>> throwing() {
    // This makes the function a coroutine, so the exception is thrown when main runs and not at
    // the call in the test.
    co_await asio::this_coro::executor;
    throw std::bad_alloc();
}

TEST_F(StoppableTaskTest, AMainThatThrowsIsLoggedAndEndsAsIfStopped) {
    veyd_test::LogCapture capture(log::Level::Error);
    auto seen = std::make_shared<Observed>();
    StoppableTask::make()->start(throwing(), record_into(seen), kStopValue, executor_);
    run(seen->handled.wait());
    EXPECT_EQ(seen->outcome, Result<>(fail(kStopValue)));
    EXPECT_EQ(seen->calls, 1);
    EXPECT_TRUE(capture.wait_for(log::Level::Error, "system::stoppable_task",
                                 "Task ended by an exception: std::bad_alloc"));
}

}  // namespace
}  // namespace korvel::system
