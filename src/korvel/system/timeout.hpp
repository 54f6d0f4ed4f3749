// Bounds an awaitable by a time limit; on expiry the awaitable is cancelled
// and has ended before `timeout` returns.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>

#include "korvel/system/race.hpp"

namespace korvel::system {

struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

// The awaitable's own value, or TimedOut.
template <class T>
using Timed = std::expected<T, TimedOut>;

// A limit of zero or less has expired before the awaitable could start: it never
// runs. Racing it against an already expired timer would let a fast operation win
// now and then, which makes "no time at all" depend on the machine's load.
template <class T>
asio::awaitable<Timed<T>> timeout(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
    if (limit <= std::chrono::steady_clock::duration::zero()) {
        co_return std::unexpected(TimedOut{});
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await race(std::move(op), timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) {
        co_return std::unexpected(TimedOut{});
    }
    if constexpr (std::is_void_v<T>) {
        co_return Timed<T>{};
    } else {
        co_return Timed<T>(std::move(std::get<0>(outcome)));
    }
}

}  // namespace korvel::system
