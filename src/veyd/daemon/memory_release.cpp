#include "veyd/daemon/memory_release.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyd2 {

void release_freed_memory_now() { ::malloc_trim(0); }

boost::asio::awaitable<void> release_freed_memory(std::chrono::seconds every) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(every);
        co_await timer.async_wait(boost::asio::use_awaitable);
        release_freed_memory_now();
    }
}

}  // namespace veyd2
