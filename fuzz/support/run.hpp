// Runs one coroutine to its end on a private io_context, from the fuzz
// target's own thread. An exception that escapes the coroutine is rethrown
// here, so libFuzzer reports it as a crash.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "support/check.hpp"

namespace veyd_fuzz {

namespace asio = boost::asio;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result = std::move(value);
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    check(result.has_value(), "the coroutine ran to its end");
    return std::move(*result);
}

template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    return run(io, std::move(task));
}

}  // namespace veyd_fuzz
