/*
 * Exercises the coroutine mutex for arrival order, cancelled waiters and exclusion across threads,
 * then the variant that owns the value it guards. The first tests run on a single-threaded
 * io_context, where the spawn order decides who queues first; the contention test uses the
 * executor fixture. Guards release by going out of scope, and a closing try_lock shows that no
 * abandoned or cancelled attempt kept the lock.
 */
#include "korvel/system/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <vector>

#include "korvel/system/event.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/system/timeout.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

using namespace std::chrono_literals;

// Puts the rest of the calling coroutine at the back of its executor's queue, so tasks that are
// already ready get a turn.
asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// On one thread, tasks spawned in turn reach `lock` in that turn.
TEST(AsyncMutexTest, GrantsWaitersInArrivalOrder) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<int> order;
    // The mutex and vector come in as parameters, not captures: the closure is a temporary that is
    // gone before the coroutine runs, while parameters live in its frame.
    TaskHandle::spawn(io.get_executor(), [](AsyncMutex& mutex, std::vector<int>& order) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(0);
        // Holding the lock across several turns lets the five later tasks queue up behind it.
        for (int i = 0; i < 3; ++i) {
            co_await yield();
        }
    }(mutex, order));
    for (int id = 1; id <= 5; ++id) {
        TaskHandle::spawn(io.get_executor(),
                          [](AsyncMutex& mutex, std::vector<int>& order, int id) -> asio::awaitable<void> {
                              auto guard = co_await mutex.lock();
                              order.push_back(id);
                              co_await yield();
                          }(mutex, order, id));
    }
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutexTest, CancelledWaiterNeverAcquires) {
    asio::io_context io;
    AsyncMutex mutex;
    Event release;
    bool cancelled_got_it = false;
    bool next_got_it = false;
    // The Event goes in by value; its copies share one state, so set on the controller's copy
    // wakes this wait.
    auto holder = TaskHandle::spawn(io.get_executor(), [](AsyncMutex& mutex, Event release) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        co_await release.wait();
    }(mutex, release));
    auto cancelled = TaskHandle::spawn(io.get_executor(), [](AsyncMutex& mutex, bool& got) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        got = true;
    }(mutex, cancelled_got_it));
    auto next = TaskHandle::spawn(io.get_executor(), [](AsyncMutex& mutex, bool& got) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        got = true;
    }(mutex, next_got_it));
    TaskHandle::spawn(io.get_executor(),
                      [](TaskHandle cancelled, TaskHandle next, Event release) -> asio::awaitable<void> {
                          cancelled.cancel();
                          // The cancelled task must have ended before the holder lets go. Released
                          // earlier, the lock could be granted to it, and the test would no longer
                          // show a waiter leaving the queue.
                          co_await cancelled.wait();
                          release.set();
                          co_await next.wait();
                      }(cancelled, next, release));
    io.run();
    EXPECT_TRUE(holder.finished());
    EXPECT_FALSE(cancelled_got_it);
    EXPECT_TRUE(next_got_it);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

using AsyncMutexThreadsTest = veyd_test::ExecutorTest;

// Plain and time-limited (often cancelled) lock attempts from many tasks on
// four threads: never two holders, and the lock is free at the end.
TEST_F(AsyncMutexThreadsTest, ExcludesUnderContentionAndCancellation) {
    constexpr int kTasks = 16;
    constexpr int kRounds = 300;
    AsyncMutex mutex;
    std::atomic<bool> inside{false};
    std::atomic<int> entered{0};
    std::atomic<int> overlaps{0};
    run([](AsyncMutex& mutex, std::atomic<bool>& inside, std::atomic<int>& entered,
           std::atomic<int>& overlaps) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<TaskHandle> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.push_back(TaskHandle::spawn(
                executor, [](AsyncMutex& mutex, std::atomic<bool>& inside, std::atomic<int>& entered,
                             std::atomic<int>& overlaps, int t) -> asio::awaitable<void> {
                    for (int round = 0; round < kRounds; ++round) {
                        // Declared outside the branches so that the lock lasts to the end of the
                        // round; a timed-out attempt leaves it empty and skips the critical
                        // section.
                        std::optional<AsyncMutex::Guard> guard;
                        // Adding t staggers the tasks: task 0 is time-limited in rounds 0, 3, 6
                        // and task 1 in rounds 2, 5, 8, so both kinds of attempt compete.
                        if ((round + t) % 3 == 0) {
                            auto limited = co_await timeout(mutex.lock(), 0ms);
                            if (!limited) {
                                continue;
                            }
                            guard.emplace(std::move(*limited));
                        } else {
                            guard.emplace(co_await mutex.lock());
                        }
                        // exchange returns the earlier value, so true means another task is
                        // between this line and the reset below.
                        if (inside.exchange(true)) {
                            ++overlaps;
                        }
                        ++entered;
                        // Suspending while holding gives the other tasks a chance to break in.
                        co_await yield();
                        // Cleared while the guard is still held; after the release, the next
                        // holder could find the flag set and count a false overlap.
                        inside = false;
                    }
                }(mutex, inside, entered, overlaps, t)));
        }
        // The tasks refer to locals of the test, so all must end before run returns.
        for (auto& task : tasks) {
            co_await task.wait();
        }
    }(mutex, inside, entered, overlaps));
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(entered, 0);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncLockedTest, GuardReachesTheValue) {
    asio::io_context io;
    // The arguments build the guarded vector in place: two elements of 7, hence 7, 7, 8 after the
    // push.
    AsyncLocked<std::vector<int>> numbers(2, 7);
    TaskHandle::spawn(io.get_executor(), [](AsyncLocked<std::vector<int>>& numbers) -> asio::awaitable<void> {
        auto guard = co_await numbers.lock();
        guard->push_back(8);
        EXPECT_EQ(*guard, (std::vector<int>{7, 7, 8}));
    }(numbers));
    io.run();
}

}  // namespace
}  // namespace korvel::system
