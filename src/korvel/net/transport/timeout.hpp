// The system's time limit with its expiry as the I/O error the transports
// report. Included by the network layer's sources only.
#pragma once

#include <chrono>

#include "korvel/error/error.hpp"
#include "korvel/system/timeout.hpp"

namespace korvel::net {

// The operation's result, or Io TimedOut once the limit has passed (the
// operation is then cancelled and has ended when this returns).
template <class T>
asio::awaitable<Result<T>> within(std::chrono::milliseconds limit, asio::awaitable<Result<T>> op) {
    auto outcome = co_await system::timeout(std::move(op), limit);
    if (!outcome) co_return fail(Error::io(IoErrorKind::TimedOut));
    co_return std::move(*outcome);
}

}  // namespace korvel::net
