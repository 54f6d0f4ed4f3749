// Waiting in coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace korvel::util::async_util {

namespace asio = boost::asio;

// Waits whole seconds on the steady clock. 0 returns without suspending; a wait whose
// deadline the clock cannot represent never completes. A cancelled wait withdraws its
// timer and ends at once with asio::error::operation_aborted, like every Asio operation,
// so the awaiting coroutine does not carry on as if the time had passed.
asio::awaitable<void> sleep(std::uint64_t seconds);

}  // namespace korvel::util::async_util
