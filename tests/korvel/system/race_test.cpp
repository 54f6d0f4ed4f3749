/*
 * Runs pairs of awaitables against each other and against time limits, and checks who wins and
 * what becomes of the loser. The outcome is a variant whose index names the operand, whichever was
 * started first. Operands that never finish carry a flag set on their destruction, so a test can
 * see that the losing or cancelled one is really gone.
 */
#include "korvel/system/race.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "korvel/system/event.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/system/timeout.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

using namespace std::chrono_literals;
using RaceTest = veyd_test::ExecutorTest;

template <class T>
asio::awaitable<T> ready(T value) {
    // Finishes without suspending, so in a race of two such operands the one started first wins.
    co_return value;
}

asio::awaitable<int> after_a_post(int value) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return value;
}

// Sets its flag when destroyed.
struct Witness {
    explicit Witness(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    ~Witness() { *flag_ = true; }
    std::shared_ptr<bool> flag_;
};

asio::awaitable<std::string> wait_forever(std::shared_ptr<bool> destroyed) {
    // Lives in the coroutine's frame, so the flag turns true when the cancelled wait unwinds or
    // the frame is destroyed.
    Witness witness(std::move(destroyed));
    co_await Event().wait();
    co_return "unreachable";
}

TEST_F(RaceTest, StartOrderDecidesTieOfReadyOperands) {
    using Outcome = std::variant<int, std::string>;
    EXPECT_EQ(run(race(ready(1), ready(std::string("b")), RaceStart::A)), Outcome(1));
    EXPECT_EQ(run(race(ready(1), ready(std::string("b")), RaceStart::B)), Outcome("b"));
}

TEST_F(RaceTest, LoserHasEndedWhenRaceReturns) {
    run([]() -> asio::awaitable<void> {
        // With either start order the operand that waits forever must lose, and the index stays 0.
        for (auto start : {RaceStart::A, RaceStart::B}) {
            auto destroyed = std::make_shared<bool>(false);
            auto outcome = co_await race(after_a_post(3), wait_forever(destroyed), start);
            EXPECT_EQ(outcome.index(), 0u);
            // Read right after the race with no further wait, so the loser must have ended before
            // the race returned.
            EXPECT_TRUE(*destroyed);
        }
    }());
}

TEST_F(RaceTest, CancellingTheRaceCancelsBothOperands) {
    auto left = std::make_shared<bool>(false);
    auto right = std::make_shared<bool>(false);
    run([](std::shared_ptr<bool> left, std::shared_ptr<bool> right) -> asio::awaitable<void> {
        auto task = TaskHandle::spawn(co_await asio::this_coro::executor,
                                      [](std::shared_ptr<bool> left, std::shared_ptr<bool> right) -> asio::awaitable<void> {
                                          co_await race(wait_forever(left), wait_forever(right));
                                      }(left, right));
        task.cancel();
        co_await task.wait();
    }(left, right));
    EXPECT_TRUE(*left);
    EXPECT_TRUE(*right);
}

TEST_F(RaceTest, TimeoutGivesValueOrTimedOut) {
    EXPECT_EQ(run(timeout(after_a_post(5), 1h)), Timed<int>(5));
    EXPECT_EQ(run(timeout(Event().wait(), 1ms)), Timed<void>(std::unexpected(TimedOut{})));
    auto destroyed = std::make_shared<bool>(false);
    // A timed result is an `std::expected`, which tests false when the limit was hit.
    EXPECT_FALSE(run(timeout(wait_forever(destroyed), 1ms)));
    EXPECT_TRUE(*destroyed);
}

asio::awaitable<int> flagged(std::shared_ptr<bool> ran) {
    *ran = true;
    co_return 5;
}

TEST_F(RaceTest, ZeroTimeoutNeverRunsTheAwaitable) {
    // A limit of zero or less counts as already expired, so the body, whose first step sets the
    // flag, must not be entered.
    for (auto limit : {0s, -1s}) {
        auto ran = std::make_shared<bool>(false);
        EXPECT_EQ(run(timeout(flagged(ran), limit)), Timed<int>(std::unexpected(TimedOut{})));
        EXPECT_FALSE(*ran);
    }
}

}  // namespace
}  // namespace korvel::system
