// Turns SIGINT, SIGTERM and SIGHUP into shutdown requests.
#pragma once

#include "korvel/error/error.hpp"
#include "veyd/daemon/shutdown_queue.hpp"

namespace veyd2 {

// Installs the handler for the three signals and starts the detached thread that
// serves them, in arrival order: each is logged and becomes one request on the
// queue (the thread waits while the queue is full; once the receiver has gone
// the request is dropped). From here on the signals no longer end the process.
// Io when the handler cannot be installed. Meant to be called once per process.
korvel::Result<> install_shutdown_handler(ShutdownSender sender);

}  // namespace veyd2
