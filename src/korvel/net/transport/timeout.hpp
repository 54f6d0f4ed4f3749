// Bounds an asynchronous operation by a time limit. Included by the
// transports' sources only.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

#include "korvel/net/transport/socket_stream.hpp"

namespace korvel::net {

// The operation's result, or Io TimedOut once the limit has passed (the
// operation is then cancelled and has ended when this returns).
template <class T>
asio::awaitable<Result<T>> within(std::chrono::milliseconds limit, asio::awaitable<Result<T>> op) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(op) || timer.async_wait(use_nothrow));
    if (outcome.index() == 1) co_return fail(Error::io(IoErrorKind::TimedOut));
    co_return std::move(std::get<0>(outcome));
}

}  // namespace korvel::net
