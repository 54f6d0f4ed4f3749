// Tunables of the JSON-RPC server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvel::rpc {

// Largest request: one read takes at most this many bytes.
inline constexpr std::size_t kRequestBufferBytes = 8 * 1024 * 1024;
// A request nested this deep or deeper (its own object being level 1) is refused.
inline constexpr std::size_t kMaxRequestNesting = 128;
// First pause after a failed accept; it doubles with every further failure.
inline constexpr std::chrono::milliseconds kAcceptBackoffInitial{100};
// Listen backlog of a TCP (or Tor) control listener.
inline constexpr std::int32_t kListenBacklog = 1024;
// Longest pause between two accept attempts.
inline constexpr std::chrono::milliseconds kAcceptBackoffMax{1000};
// A connection that sends no request for this long is closed: held open
// without end, idle connections would use up the process's descriptors.
inline constexpr std::chrono::milliseconds kIdleTimeout{60'000};

}  // namespace korvel::rpc
