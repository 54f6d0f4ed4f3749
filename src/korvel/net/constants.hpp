// Tunables of the network layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::net {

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
