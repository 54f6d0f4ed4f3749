#include "korvel/system/on_strand.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>

namespace korvel::system {
namespace {

// No default value: the hop must not need one.
struct Answer {
    explicit Answer(int v) : value(v) {}
    int value;
};

// Asio keeps a few freed cancellation handlers per thread for reuse, and
// ASan cannot see a use of one it kept: filling that store makes the next
// handler freed on this thread really freed.
void fill_handler_store() {
    std::array<asio::cancellation_signal, 8> parked;
    for (auto& signal : parked) {
        signal.slot().assign([](asio::cancellation_type) {});
    }
}

// One thread runs everything, so the order of the handlers below is exact.
struct OnStrandTest : ::testing::Test {
    using Strand = asio::strand<asio::io_context::executor_type>;

    asio::io_context io;
    Strand caller = asio::make_strand(io);
    Strand target = asio::make_strand(io);
    asio::cancellation_signal cancel;
    std::optional<Answer> answer;
    std::exception_ptr error;

    void start(asio::awaitable<Answer> op) {
        asio::co_spawn(caller, hop(std::move(op)), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    }

    asio::awaitable<void> hop(asio::awaitable<Answer> op) {
        try {
            answer = co_await on_strand(target, std::move(op));
        } catch (...) {
            error = std::current_exception();
        }
    }
};

// The caller is cancelled after the operation ended but before the caller
// resumed: the emit forwarded to the target strand runs after the caller moved
// on, and must find the forwarding state still alive. Strands run what was
// queued while they were busy in one go, and a strand with work queued puts a
// new handler behind it: that fixes the order cancel, resume, forwarded emit.
TEST_F(OnStrandTest, CancellationBetweenTheEndAndTheCallersResumptionIsHarmless) {
    start([](OnStrandTest& t) -> asio::awaitable<Answer> {
        // One suspension, so that the end is handed straight to the caller.
        co_await asio::post(asio::use_awaitable);
        asio::post(t.caller, [] {});  // keeps the caller busy until after our end
        asio::post(t.caller, [&t] {
            fill_handler_store();
            asio::post(t.target, [] {});  // the forwarded emit queues behind it
            t.cancel.emit(asio::cancellation_type::terminal);
        });
        co_return Answer(7);
    }(*this));
    io.run();
    EXPECT_EQ(error, nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, 7);
}

TEST_F(OnStrandTest, RunsOnTheStrandAndTheCallersCancellationReachesIt) {
    asio::steady_timer never(target, asio::steady_timer::time_point::max());
    start([](OnStrandTest& t, asio::steady_timer& never) -> asio::awaitable<Answer> {
        EXPECT_TRUE(t.target.running_in_this_thread());
        asio::post(t.caller, [&t] { t.cancel.emit(asio::cancellation_type::terminal); });
        auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return Answer(ec == asio::error::operation_aborted ? 1 : 0);
    }(*this, never));
    io.run();
    EXPECT_EQ(error, nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, 1);
}

TEST_F(OnStrandTest, AnExceptionReachesTheCaller) {
    start([]() -> asio::awaitable<Answer> {
        throw std::runtime_error("boom");
        co_return Answer(0);
    }());
    io.run();
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
}

}  // namespace
}  // namespace korvel::system
