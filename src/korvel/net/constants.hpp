// Tunables of the network layer.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvel::net {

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
