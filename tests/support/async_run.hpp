// Drives coroutines from a test's own thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace veyd_test {

namespace asio = boost::asio;

// Far beyond any healthy wait: reaching it means the code under test hangs.
inline constexpr std::chrono::seconds kHangBound{60};

// Runs `op` on a new strand of `executor` (whose threads must be running) and
// blocks until it ends; returns its value or rethrows its exception. A hang
// aborts the test program rather than stalling the suite.
template <class T>
T run_async(const asio::any_io_executor& executor, asio::awaitable<T> op) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(asio::make_strand(executor), std::move(op), [&done](std::exception_ptr error, auto... value) {
        if (error) {
            done.set_exception(error);
        } else if constexpr (std::is_void_v<T>) {
            done.set_value();
        } else {
            done.set_value(std::move(value)...);
        }
    });
    if (result.wait_for(kHangBound) != std::future_status::ready) {
        std::fputs("run_async: the awaited operation hangs\n", stderr);
        std::abort();
    }
    return result.get();
}

}  // namespace veyd_test
