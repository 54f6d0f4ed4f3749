// Tunables of the network layer.
#pragma once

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

// Packet framing and the channel.
// Longest command name a packet may declare; ours are at most 9 bytes ("syncevent").
inline constexpr std::uint64_t kMaxCommandLength = 255;
// Largest payload a packet may declare; bounds what one peer can make us hold per packet.
inline constexpr std::uint64_t kMaxPayloadLength = 32ull * 1024 * 1024;
// A payload buffer grows by at most this much (or doubles) ahead of the bytes that arrived.
inline constexpr std::size_t kPayloadReadChunk = 64 * 1024;
// Bytes a channel reads ahead from its connection, so small fields cost no read each.
inline constexpr std::size_t kChannelReadBuffer = 16 * 1024;
// Payloads up to this size leave in the same write as their frame header.
inline constexpr std::size_t kCoalescedPayload = 16 * 1024;
// Entries the traffic log of a channel keeps between two information queries; the oldest go first.
inline constexpr std::size_t kChannelTrafficLogCap = 10'000;

}  // namespace korvel::net
