// Tunables of the network layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvel::net {

// Defaults of the network settings that the configuration leaves unset.
// Outbound connection slots.
inline constexpr std::uint32_t kDefaultOutboundConnections = 0;
// Connection attempts per manual peer; 0 means no limit.
inline constexpr std::uint32_t kDefaultManualAttemptLimit = 0;
// Time-out of one seed query.
inline constexpr std::uint32_t kDefaultSeedQueryTimeoutSeconds = 8;
// Time-out of one dial, and the manual session's pause before dialing again.
inline constexpr std::uint32_t kDefaultConnectTimeoutSeconds = 10;
// Time-out of the version handshake.
inline constexpr std::uint32_t kDefaultChannelHandshakeSeconds = 4;
// Pause between keep-alive pings.
inline constexpr std::uint32_t kDefaultChannelHeartbeatSeconds = 10;
// Pause of an outbound slot after its connection ends, before it looks again.
inline constexpr std::uint64_t kDefaultOutboundRetrySeconds = 1200;

// Most peer URLs the hosts store keeps; a new URL beyond it is refused.
inline constexpr std::size_t kHostsMaxAddrs = 10'000;
// Most URLs taken from one "addr" or "extaddr" message; the rest is ignored.
inline constexpr std::size_t kMaxAddrsPerMessage = 1'000;
// Most URLs sent in one "addr" reply to a "getaddr" (a random subset).
inline constexpr std::size_t kMaxAddrsPerReply = 1'000;
// Threads that run blocking host-name look-ups, away from the executor.
inline constexpr std::size_t kResolverThreads = 2;
// Longest a broadcast waits for one peer to take a message before stopping its channel.
inline constexpr std::chrono::seconds kBroadcastWriteTimeout{30};

}  // namespace korvel::net
