// The main thread's own event loop, on which the process runs the daemon's
// main task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "korvel/error/error.hpp"

namespace veyd2 {

// Polls one task on the calling thread, together with everything that task
// awaits itself (the node's start with its seed synchronisation); it runs none
// of the executor's tasks. Objects made there (a seed's socket, a timer) may
// still be held by the executor's tasks, so it must outlive the executor's stop.
class MainThread {
public:
    // Runs `task` to its end. An exception that escapes it becomes its Error
    // (Custom, "main task ended by an exception: " and the exception's text),
    // so that the process still ends with the "Error: " line.
    korvel::Result<> run(boost::asio::awaitable<korvel::Result<>> task);

private:
    boost::asio::io_context context_{1};
};

}  // namespace veyd2
