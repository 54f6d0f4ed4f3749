/*
 * Checks that the jobs of a ProtocolJobsManager end with their channel. A test gives each endless
 * job a Mark that lives in the job's coroutine frame; when the frame is destroyed, the Mark
 * reports its id to the Order, which sets all_ended_ at the expected count. Waiting for that event
 * makes the recorded order complete before it is compared, and keeps the Order alive until the
 * marks that point to it are gone.
 */
#include "korvel/net/protocol/protocol_jobs_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <mutex>
#include <new>
#include <vector>

#include "../p2p_testing.hpp"
#include "korvel/system/event.hpp"

namespace korvel::net::testing {
namespace {

// Records, when a job's frame goes, which job it was.
class Order {
public:
    // Not copyable, so one Mark reports one end. It holds a plain pointer, so the Order has to
    // outlive it.
    struct Mark {
        Mark(Order* order, int id) : order_(order), id_(id) {}
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { order_->ended(id_); }
        Order* order_;
        int id_;
    };

    // Runs in a Mark's destructor, possibly on an executor thread while the test reads ids(),
    // hence the mutex. The event is set when the count equals expected_, not when it passes it.
    void ended(int id) {
        std::lock_guard lock(mutex_);
        ids_.push_back(id);
        if (ids_.size() == expected_) all_ended_.set();
    }
    std::vector<int> ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    // Does not take the mutex, so it has to be called while no job can end: before the first
    // spawn, or after all_ended_ was awaited.
    void expect(std::size_t n) { expected_ = n; }
    system::Event all_ended_;

private:
    std::mutex mutex_;
    std::vector<int> ids_;
    std::size_t expected_ = 0;
};

// Runs until cancelled. The mark goes with the frame, also with one that never ran.
asio::awaitable<Result<>> endless(std::shared_ptr<Order::Mark> token, system::Event started) {
    (void)token;
    // Tells the test that the body is running, which a job cancelled before its first step never
    // does.
    started.set();
    // A local event that nobody else can set, so cancellation is the one way out of the wait.
    system::Event never;
    co_await never.wait();
    co_return Result<>{};
}

// A shared pointer can be moved into the coroutine's frame, which the Mark itself cannot; the last
// owner to go triggers the report.
std::shared_ptr<Order::Mark> mark(Order& order, int id) {
    return std::make_shared<Order::Mark>(&order, id);
}

class ProtocolJobsManagerTest : public NetTest {};

TEST_F(ProtocolJobsManagerTest, StopCancelsJobsInSpawningOrderAndLaterJobsAtOnce) {
    auto l = link();
    start(l);
    auto jobs = ProtocolJobsManager::make("ProtocolTest", l.local);
    jobs->start(executor_);
    Order order;
    order.expect(3);
    std::vector<system::Event> started(3);
    for (int id = 0; id < 3; ++id) jobs->spawn(endless(mark(order, id), started[id]), executor_);
    // All three are running before the stop, so the order seen is that of cancelling live jobs.
    for (auto& s : started) run(s.wait());

    run(l.local->stop());
    run(order.all_ended_.wait());
    EXPECT_EQ(order.ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(logged(log_, log::Level::Debug, "net::protocol_jobs_manager",
                         "ProtocolJobsManager::close_all_tasks() [START, name=ProtocolTest, addr=" +
                             l.local->address().str() + "]"));

    // Closed: a new job never runs, and its frame is gone when spawn returns.
    system::Event late_started;
    order.expect(4);
    jobs->spawn(endless(mark(order, 3), late_started), executor_);
    // Read without waiting: the fourth id must be there as soon as spawn has returned.
    EXPECT_EQ(order.ids(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(late_started.is_set());
}

TEST_F(ProtocolJobsManagerTest, JobsOnAnAlreadyStoppedChannelAreCancelled) {
    auto l = link();
    start(l);
    run(l.local->stop());
    auto jobs = ProtocolJobsManager::make("ProtocolTest", l.local);
    Order order;
    order.expect(1);
    system::Event started;
    // The channel is stopped before the manager even exists, so start and spawn meet a stop that
    // is already over. Whether the job ran first is left open; the test asks only that its frame
    // goes.
    jobs->start(executor_);
    jobs->spawn(endless(mark(order, 0), started), executor_);
    run(order.all_ended_.wait());
    EXPECT_EQ(order.ids(), std::vector<int>{0});
}

asio::awaitable<Result<>> out_of_memory() {
    // Makes the function a coroutine. Without it the exception would leave the call itself in the
    // test body, and spawn would never get a job that throws.
    co_await asio::this_coro::executor;
    throw std::bad_alloc();
}

// A fault of one job ends its channel with an error line, never the process;
// the protocol's other jobs are cancelled with the channel.
TEST_F(ProtocolJobsManagerTest, AJobThatThrowsStopsItsChannel) {
    auto l = link();
    start(l);
    auto jobs = ProtocolJobsManager::make("ProtocolTest", l.local);
    jobs->start(executor_);
    Order order;
    order.expect(1);
    system::Event started;
    jobs->spawn(endless(mark(order, 0), started), executor_);
    // The first job has to be running before the faulty one is spawned, so that its end shows the
    // cancelling of a live job.
    run(started.wait());
    jobs->spawn(out_of_memory(), executor_);
    // The test never calls stop here; the exception alone has to bring the channel down.
    wait_stopped(l.local);
    run(order.all_ended_.wait());
    EXPECT_TRUE(log_.wait_for(log::Level::Error, "net::protocol_jobs_manager",
                              "Job of ProtocolTest on " + l.local->address().str() +
                                  " ended by an exception: std::bad_alloc. Disconnecting from channel."));
}

}  // namespace
}  // namespace korvel::net::testing
