// Hands the memory that the process has freed back to the system now and
// then. The C library keeps the pages freed on each worker thread in that
// thread's arena; after a burst (thousands of short-lived connections, a long
// join replay) the daemon would otherwise stay at its peak resident size for
// good, though it uses a fraction of it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace veyd2 {

// Runs until cancelled or until its executor stops.
boost::asio::awaitable<void> release_freed_memory(std::chrono::seconds every);

}  // namespace veyd2
