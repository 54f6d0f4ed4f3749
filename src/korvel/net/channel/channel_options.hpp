// The time-outs, queue bounds and shared budget of a channel, as its node
// gives them; tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

#include "korvel/net/constants.hpp"
#include "korvel/system/byte_budget.hpp"

namespace korvel::net {

struct ChannelOptions {
    // A frame begun must be complete after this much time spent waiting for the peer's bytes.
    std::chrono::steady_clock::duration frame_timeout = kFrameTimeout;
    // A peer that takes nothing from its full outgoing queue for this long is cut off.
    std::chrono::steady_clock::duration outgoing_stall_timeout = kOutgoingStallTimeout;
    std::size_t outgoing_packets = kOutgoingQueuePackets;
    std::size_t outgoing_bytes = kOutgoingQueueBytes;
    // What one source may take of the outgoing queue.
    std::size_t outgoing_share_packets = kOutgoingSharePackets;
    std::size_t outgoing_share_bytes = kOutgoingShareBytes;
    // The node's budget for payloads over kLargePayload, shared by all its
    // channels; the node sets it (kLargePayloadBudget). Without one, a
    // channel reads large payloads unbudgeted.
    system::ByteBudgetPtr large_payloads;
};

}  // namespace korvel::net
