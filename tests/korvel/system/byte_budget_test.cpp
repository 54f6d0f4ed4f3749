#include "korvel/system/byte_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "korvel/system/task_handle.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

using ByteBudgetTest = veyd_test::ExecutorTest;
using Lease = ByteBudget::Lease;

// Yields until `count` takers wait on the budget.
asio::awaitable<void> until_waiting(const ByteBudget& budget, std::size_t count) {
    while (budget.waiting() != count) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// A taker on a task of its own; its lease lands in `slot`.
TaskHandle taker(const asio::any_io_executor& executor, const ByteBudget& budget, std::size_t bytes,
                 std::shared_ptr<std::optional<Lease>> slot) {
    return TaskHandle::spawn(executor, [](const ByteBudget& budget, std::size_t bytes,
                                          std::shared_ptr<std::optional<Lease>> slot) -> asio::awaitable<void> {
        *slot = co_await budget.take(bytes);
    }(budget, bytes, std::move(slot)));
}

// Parts go in the order they were asked for: a small one that would fit
// waits behind a larger one that does not, and both go once there is room.
TEST_F(ByteBudgetTest, PartsAreGrantedInTheOrderTheyWereAskedFor) {
    ByteBudget budget(100);
    run([](ByteBudget& budget) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto first = std::make_optional(co_await budget.take(60));
        EXPECT_EQ(budget.held(), 60u);
        auto large = std::make_shared<std::optional<Lease>>();
        auto small = std::make_shared<std::optional<Lease>>();
        auto large_task = taker(executor, budget, 50, large);
        co_await until_waiting(budget, 1);
        auto small_task = taker(executor, budget, 10, small);
        co_await until_waiting(budget, 2);
        EXPECT_FALSE(large->has_value());
        EXPECT_FALSE(small->has_value());
        first.reset();
        co_await large_task.wait();
        co_await small_task.wait();
        EXPECT_EQ(budget.held(), 60u);
        EXPECT_EQ(budget.waiting(), 0u);
        large->reset();
        small->reset();
        EXPECT_EQ(budget.held(), 0u);
    }(budget));
}

// A part larger than the whole budget goes once nothing else is held, and
// everything behind it waits for it.
TEST_F(ByteBudgetTest, APartLargerThanTheBudgetGoesWhenNothingIsHeld) {
    ByteBudget budget(100);
    run([](ByteBudget& budget) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto held = std::make_optional(co_await budget.take(1));
        auto huge = std::make_shared<std::optional<Lease>>();
        auto huge_task = taker(executor, budget, 500, huge);
        co_await until_waiting(budget, 1);
        auto behind = std::make_shared<std::optional<Lease>>();
        auto behind_task = taker(executor, budget, 1, behind);
        co_await until_waiting(budget, 2);
        held.reset();
        co_await huge_task.wait();
        EXPECT_EQ(budget.held(), 500u);
        EXPECT_EQ(budget.waiting(), 1u);
        huge->reset();
        co_await behind_task.wait();
        EXPECT_EQ((*behind)->bytes(), 1u);
    }(budget));
}

// A taker that is cancelled leaves the line holding nothing, and the one
// behind it moves up; a lease moved on gives its bytes back once.
TEST_F(ByteBudgetTest, ACancelledTakerLeavesTheLineAndALeaseGivesBackOnce) {
    ByteBudget budget(100);
    run([](ByteBudget& budget) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto held = std::make_optional(co_await budget.take(90));
        auto cancelled = std::make_shared<std::optional<Lease>>();
        auto cancelled_task = taker(executor, budget, 50, cancelled);
        co_await until_waiting(budget, 1);
        auto next = std::make_shared<std::optional<Lease>>();
        auto next_task = taker(executor, budget, 10, next);
        co_await until_waiting(budget, 2);
        cancelled_task.cancel();
        co_await cancelled_task.wait();
        co_await next_task.wait();
        EXPECT_FALSE(cancelled->has_value());
        EXPECT_EQ(budget.held(), 100u);

        Lease moved = std::move(**next);
        next->reset();
        EXPECT_EQ(budget.held(), 100u);
        { auto gone = std::move(moved); }
        EXPECT_EQ(budget.held(), 90u);
    }(budget));
}

}  // namespace
}  // namespace korvel::system
