// Detached tasks whose escaping exceptions are logged: rethrown on an executor
// thread, such an exception would end the whole process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>
#include <utility>

namespace korvel::system {

namespace asio = boost::asio;

// The exception's own text (`what()`), or "unknown exception".
std::string exception_text(const std::exception_ptr& error);

// Logs at error level, with `target`: `what` + " ended by an exception: " + the
// exception's text (sanitised: it may quote foreign input).
void log_escaped(const char* target, const std::string& what, const std::exception_ptr& error);

// Spawns `task` detached on `executor` (give each task a strand of its own). An
// exception that escapes it is logged by `log_escaped` and goes no further; the
// task's result is dropped.
template <class T>
void spawn_logged(const asio::any_io_executor& executor, const char* target, std::string what,
                  asio::awaitable<T> task) {
    asio::co_spawn(executor, std::move(task),
                   [target, what = std::move(what)](std::exception_ptr error, auto&&...) {
                       if (error) log_escaped(target, what, error);
                   });
}

}  // namespace korvel::system
