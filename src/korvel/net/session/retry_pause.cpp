#include "korvel/net/session/retry_pause.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "korvel/net/constants.hpp"
#include "korvel/util/async_util.hpp"

namespace korvel::net {

// Any whole second is above the floor, so only 0 needs the floor's timer.
static_assert(kMinRetryPause <= std::chrono::seconds(1));

asio::awaitable<void> retry_pause(std::uint64_t seconds) {
    if (seconds != 0) {
        co_await util::async_util::sleep(seconds);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, kMinRetryPause);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace korvel::net
