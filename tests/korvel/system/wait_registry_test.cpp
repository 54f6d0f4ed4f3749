#include "korvel/system/wait_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include "korvel/system/event.hpp"
#include "korvel/system/queue.hpp"
#include "support/async_run.hpp"

namespace korvel::system {
namespace {

// Counts the frames that held one of its copies as they are destroyed.
class FrameCounter {
public:
    explicit FrameCounter(std::shared_ptr<int> freed) : freed_(std::move(freed)) {}
    FrameCounter(FrameCounter&&) noexcept = default;
    FrameCounter& operator=(FrameCounter&&) = delete;
    ~FrameCounter() {
        if (freed_) {
            ++*freed_;
        }
    }

private:
    std::shared_ptr<int> freed_;
};

asio::awaitable<void> wait_event(FrameCounter, Event event) { co_await event.wait(); }

asio::awaitable<void> receive(FrameCounter, QueueReceiver<int> receiver) { (void)co_await receiver.receive(); }

asio::awaitable<void> hold(FrameCounter, QueueSender<int>) { co_return; }

// The first task parks before any strand exists. Then, while the context
// shuts down, the never-run holder of the last sender is freed with its
// strand's queue and closes the queue another task is parked on: that task
// must already be gone, or the wake would free it inline under the queue's
// lock, which its own receiver then takes again.
TEST(WaitRegistryTest, ContextShutdownFreesParkedTasksBeforeStrandsRefuseWork) {
    auto freed = std::make_shared<int>(0);
    auto destroyed = std::async(std::launch::async, [freed] {
        asio::io_context context;
        asio::co_spawn(context, wait_event(FrameCounter(freed), Event()), asio::detached);
        context.poll();
        auto queue = unbounded_queue<int>();
        asio::co_spawn(asio::make_strand(context), receive(FrameCounter(freed), std::move(queue.second)),
                       asio::detached);
        context.poll();
        asio::co_spawn(asio::make_strand(context), hold(FrameCounter(freed), std::move(queue.first)),
                       asio::detached);
    });
    if (destroyed.wait_for(veyd_test::kHangBound) != std::future_status::ready) {
        std::fputs("the context's destruction hangs\n", stderr);
        std::abort();
    }
    EXPECT_EQ(*freed, 3);
}

}  // namespace
}  // namespace korvel::system
