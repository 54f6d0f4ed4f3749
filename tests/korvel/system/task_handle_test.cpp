/*
 * Checks the three ways a spawned task can end: by cancellation, by finishing after its handle is
 * gone, and by an exception. The tests start a coroutine through TaskHandle on the fixture's
 * executor and then use run() to drive a wait on the handle or on an Event. Expectations placed
 * after such a wait depend on it having completed first.
 */
#include "korvel/system/task_handle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <new>

#include "korvel/system/event.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::system {
namespace {

using TaskHandleTest = veyd_test::ExecutorTest;

// Sets the shared flag on destruction. As a local of a coroutine it shows when that coroutine's
// frame has been torn down, which the caller cannot see directly.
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
                                          // This Event is a temporary that nothing else refers to,
                                          // so no one can set it and only the cancel ends the
                                          // wait.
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
    // State goes in as parameters, which are copied into the coroutine frame. The lambda object
    // dies with this statement, so captures would dangle once the task resumes.
    TaskHandle::spawn(executor_->get_executor(), [](Event go, Event done) -> asio::awaitable<void> {
        co_await go.wait();
        done.set();
    }(go, done));
    go.set();
    run(done.wait());
    EXPECT_TRUE(done.is_set());
}

// A fault of one task (here the allocation failure of a decode under a
// memory limit) ends that task with an error line, never the process.
TEST_F(TaskHandleTest, AnExceptionEndsOnlyItsTaskWithAnErrorLine) {
    veyd_test::LogCapture capture(log::Level::Error);
    auto task = TaskHandle::spawn(executor_->get_executor(), []() -> asio::awaitable<void> {
        // Makes the lambda a coroutine. Without it the throw would happen in the plain call,
        // before spawn had a task to contain it.
        co_await asio::this_coro::executor;
        throw std::bad_alloc();
    }());
    run(task.wait());
    EXPECT_TRUE(capture.wait_for(log::Level::Error, "system::task_handle",
                                 "Task ended by an exception: std::bad_alloc"));
    // The executor goes on serving other tasks.
    Event done;
    TaskHandle::spawn(executor_->get_executor(), [](Event done) -> asio::awaitable<void> {
        done.set();
        co_return;
    }(done));
    run(done.wait());
}

}  // namespace
}  // namespace korvel::system
