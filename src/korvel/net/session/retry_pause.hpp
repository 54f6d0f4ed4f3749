// The pause of a session loop between two connection attempts.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace korvel::net {

namespace asio = boost::asio;

// Waits `seconds`, and never less than kMinRetryPause, whatever the setting
// says. Cancellation ends it as it ends any wait.
asio::awaitable<void> retry_pause(std::uint64_t seconds);

}  // namespace korvel::net
