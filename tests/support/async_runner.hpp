// Runs coroutines of a test on an io_context with worker threads and lets the
// test start several at once (a listener's next beside a dial) before waiting
// for their outcomes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/async_run.hpp"

namespace veyd_test {

namespace asio = boost::asio;

class AsyncRunner {
public:
    explicit AsyncRunner(int threads = 4) : work_(asio::make_work_guard(context_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~AsyncRunner() {
        work_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
    }
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    // A started coroutine's outcome (co_spawn wants a result with a default value).
    template <class T>
    using Pending = std::future<std::optional<T>>;

    // Starts the coroutine; its result is waited for with `wait`.
    template <class T>
    Pending<T> start(asio::awaitable<T> op) {
        return asio::co_spawn(context_, boxed(std::move(op)), asio::use_future);
    }

    template <class T>
    static T wait(std::future<std::optional<T>>& future) {
        if (future.wait_for(kHangBound) != std::future_status::ready) {
            throw std::runtime_error("operation did not finish in time");
        }
        return std::move(*future.get());
    }

    template <class T>
    T run(asio::awaitable<T> op) {
        auto future = start(std::move(op));
        return wait(future);
    }

private:
    template <class T>
    static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
        co_return co_await std::move(op);
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace veyd_test
