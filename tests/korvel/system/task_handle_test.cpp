#include "korvel/system/task_handle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>

#include "korvel/system/event.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

using TaskHandleTest = veyd_test::ExecutorTest;

struct Witness {
    explicit Witness(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    ~Witness() { *flag_ = true; }
    std::shared_ptr<bool> flag_;
};

TEST_F(TaskHandleTest, WaitReturnsAfterCancelledTaskIsDestroyed) {
    auto destroyed = std::make_shared<bool>(false);
    run([](std::shared_ptr<bool> destroyed) -> asio::awaitable<void> {
        auto task = TaskHandle::spawn(co_await asio::this_coro::executor,
                                      [](std::shared_ptr<bool> destroyed) -> asio::awaitable<void> {
                                          Witness witness(std::move(destroyed));
                                          co_await Event().wait();
                                      }(destroyed));
        EXPECT_FALSE(task.finished());
        task.cancel();
        co_await task.wait();
        EXPECT_TRUE(*destroyed);
        EXPECT_TRUE(task.finished());
        // Late cancels and waits on an ended task are harmless.
        task.cancel();
        co_await task.wait();
    }(destroyed));
}

TEST_F(TaskHandleTest, DroppedHandleLeavesTaskRunning) {
    Event go;
    Event done;
    TaskHandle::spawn(executor_->get_executor(), [](Event go, Event done) -> asio::awaitable<void> {
        co_await go.wait();
        done.set();
    }(go, done));
    go.set();
    run(done.wait());
    EXPECT_TRUE(done.is_set());
}

}  // namespace
}  // namespace korvel::system
