// The main thread's event loop: it runs the daemon's main task itself, and an
// exception that escapes the task still ends in a result.
#include "veyd/daemon/main_thread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "korvel/system/executor.hpp"
#include "korvel/system/on_strand.hpp"
#include "support/executor_fixture.hpp"

namespace veyd2 {
namespace {

namespace asio = boost::asio;

// As in the process, the main thread's loop is made before the executor and so
// outlives its stop: a worker may still hold the loop's executor after the
// task's last step.
struct MainThreadFirst {
    MainThread main_thread_;
};

class MainThreadTest : protected MainThreadFirst, public veyd_test::ExecutorTest {};

asio::awaitable<std::thread::id> worker_thread_id() { co_return std::this_thread::get_id(); }

// Awaits a step that runs on a worker, then reports where the task itself ran.
asio::awaitable<korvel::Result<>> hop_to_a_worker(korvel::system::ExecutorPtr executor,
                                                   std::thread::id* worker, std::thread::id* own) {
    *worker = co_await korvel::system::on_strand(executor->new_strand(), worker_thread_id());
    *own = std::this_thread::get_id();
    co_return korvel::fail(korvel::ErrorTag::QueueRecvError);
}

TEST_F(MainThreadTest, RunsTheTaskOnTheCallingThreadAndGivesItsResult) {
    std::thread::id worker, own;
    const auto result = main_thread_.run(hop_to_a_worker(executor_, &worker, &own));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().tag(), korvel::ErrorTag::QueueRecvError);
    EXPECT_EQ(own, std::this_thread::get_id());
    EXPECT_NE(worker, std::this_thread::get_id());
}

asio::awaitable<korvel::Result<>> throws_after_a_hop(korvel::system::ExecutorPtr executor) {
    (void)co_await korvel::system::on_strand(executor->new_strand(), worker_thread_id());
    throw std::runtime_error("boom");
}

TEST_F(MainThreadTest, AnEscapingExceptionBecomesTheTaskError) {
    const auto result = main_thread_.run(throws_after_a_hop(executor_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), "Custom(\"main task ended by an exception: boom\")");
}

}  // namespace
}  // namespace veyd2
