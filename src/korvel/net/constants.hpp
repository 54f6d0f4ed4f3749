// Tunables of the network layer.
#pragma once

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

}  // namespace korvel::net
