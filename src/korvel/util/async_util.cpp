#include "korvel/util/async_util.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace korvel::util::async_util {

namespace {

// now + seconds, or the clock's last instant when the sum is beyond it (a wait that
// never ends). Compared in whole seconds first so that nothing on the way overflows.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max() - now);
    if (seconds > static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

}  // namespace

asio::awaitable<void> sleep(std::uint64_t seconds) {
    if (seconds == 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline_after(seconds));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace korvel::util::async_util
