/*
 * Tests sleep on a private io_context per case: the zero case, a real one-second wait, deadlines
 * past the clock's range, and cancellation from outside or by a lost race. Coroutines run only
 * while the test drives the context, and results come back through captured optionals, where an
 * empty one means that the coroutine or handler never got that far.
 */
#include "korvel/util/async_util.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

namespace korvel::util::async_util {
namespace {

using namespace std::chrono_literals;

// A bound that only a broken build reaches.
constexpr auto generous = 30s;

TEST(Sleep, OfZeroSecondsDoesNotSuspend) {
    asio::io_context ctx;
    std::optional<bool> other_ran_first;
    bool other_ran = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // Queued before the sleep: it runs first only if the sleep goes through the loop.
            asio::post(ctx, [&] { other_ran = true; });
            co_await sleep(0);
            other_ran_first = other_ran;
        },
        asio::detached);
    // Returns as soon as no work is left; the bound only stops a broken sleep from hanging the
    // test.
    ctx.run_for(generous);
    ASSERT_TRUE(other_ran_first.has_value());
    EXPECT_FALSE(*other_ran_first);
}

TEST(Sleep, WaitsAtLeastTheGivenSeconds) {
    asio::io_context ctx;
    std::optional<std::chrono::steady_clock::duration> waited;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // Taken inside the coroutine, right before the sleep, so start-up time does not count
            // towards the measured second.
            const auto start = std::chrono::steady_clock::now();
            co_await sleep(1);
            waited = std::chrono::steady_clock::now() - start;
        },
        asio::detached);
    ctx.run_for(generous);
    ASSERT_TRUE(waited.has_value());
    EXPECT_GE(*waited, 1s);
}

// Deadlines beyond the steady clock's range, including ones whose nanoseconds alone
// overflow a signed 64-bit count: each waits until cancelled, which ends it at once
// and leaves no timer behind.
TEST(Sleep, BeyondTheClockWaitsUntilCancelled) {
    // The smallest value, 9223372037 seconds, is about 9.223372037e18 nanoseconds, just over the
    // signed 64-bit limit of about 9.223372036855e18; one second less would still fit.
    for (const std::uint64_t seconds :
         {std::uint64_t{UINT64_MAX}, std::uint64_t{INT64_MAX}, std::uint64_t{9'223'372'037}}) {
        SCOPED_TRACE(seconds);
        asio::io_context ctx;
        asio::cancellation_signal cancel;
        std::optional<std::exception_ptr> ended;
        asio::co_spawn(ctx, sleep(seconds),
                       asio::bind_cancellation_slot(cancel.slot(),
                                                    [&](std::exception_ptr e) { ended = e; }));
        // Runs what is ready without waiting, so the coroutine gets as far as its sleep and parks
        // there.
        ctx.poll();
        EXPECT_FALSE(ended.has_value());

        cancel.emit(asio::cancellation_type::terminal);
        ctx.run_for(generous);
        // The context counts as stopped only if it ran out of work. A timer left behind would use
        // up the whole bound and leave this false.
        EXPECT_TRUE(ctx.stopped()) << "a timer is still registered";
        ASSERT_TRUE(ended.has_value());
        // The outer optional says that the handler ran; a null pointer inside it would mean that
        // the sleep returned normally.
        ASSERT_TRUE(*ended) << "ended without being cancelled";
        try {
            std::rethrow_exception(*ended);
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), asio::error::operation_aborted);
        }
    }
}

TEST(Sleep, LosingARaceWithdrawsTheTimer) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context ctx;
    std::optional<std::size_t> winner;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // The operator cancels the loser and waits for it to end before it returns. Index 1 is
            // the right-hand sleep(0).
            winner = (co_await (sleep(UINT64_MAX) || sleep(0))).index();
        },
        asio::detached);
    ctx.run_for(generous);
    EXPECT_TRUE(ctx.stopped());
    EXPECT_EQ(winner, 1U);
}

}  // namespace
}  // namespace korvel::util::async_util
