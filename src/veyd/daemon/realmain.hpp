// The daemon's main task: key-generation mode, or the whole daemon from start
// to the first shutdown request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"
#include "veyd/config/settings.hpp"

namespace veyd2 {

// Daemon mode starts the node (its seed synchronisation awaited), then spawns
// its run task, the JSON-RPC server and the IRC server, installs the signal
// handler and waits for the first request of shutdown; then it stops the node
// and returns without waiting for the spawned tasks. Fails when the network
// settings are refused or the signal handler cannot be installed.
boost::asio::awaitable<korvel::Result<>> realmain(Args args, korvel::system::ExecutorPtr executor);

}  // namespace veyd2
