#include "veyd/daemon/memory_release.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyd2 {

boost::asio::awaitable<void> release_freed_memory(std::chrono::seconds every) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(every);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // What the allocator holds free beyond its working margin goes back.
        ::malloc_trim(0);
    }
}

}  // namespace veyd2
