// The message task's way to the P2P node: events wait, in the batches the
// message task hands over, in a bounded queue that a task of its own hands to
// the node one by one, in order. The message task
// therefore shows the next local line without waiting for the node, however
// long a broadcast takes; it waits only when the queue is full.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>

#include "veyd/irc/links.hpp"

namespace veyd2::irc {

// Starts the draining task on `strand`; it runs until the executor stops. An
// exception from the node is logged and costs only that event.
std::shared_ptr<PeerBroadcast> queued_broadcast(const asio::any_io_executor& strand,
                                                std::shared_ptr<PeerBroadcast> node,
                                                std::size_t capacity);

}  // namespace veyd2::irc
