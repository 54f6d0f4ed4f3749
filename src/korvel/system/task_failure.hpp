// What the runtime does with an exception that escapes a task: cancellation
// (operation_aborted) is how a task is stopped and passes on unchanged; any
// other exception is a fault of that task alone, logged at error level, and
// never reaches an executor thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <expected>
#include <string>
#include <utility>

namespace korvel::system {

namespace asio = boost::asio;

// True when the exception is Asio's operation_aborted.
bool is_cancellation(const std::exception_ptr& error);

// The exception's own text ("std::bad_alloc"), sanitised for a log line.
std::string describe(const std::exception_ptr& error);

// The outcome of `op`, or the exception that ended it; its cancellation
// passes on as the exception it is.
template <class T>
asio::awaitable<std::expected<T, std::exception_ptr>> catch_failure(asio::awaitable<T> op) {
    std::exception_ptr failure;
    try {
        T value = co_await std::move(op);
        co_return std::expected<T, std::exception_ptr>(std::in_place, std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    if (is_cancellation(failure)) {
        std::rethrow_exception(failure);
    }
    co_return std::unexpected(std::move(failure));
}

}  // namespace korvel::system
