// The millisecond wall clock that stamps chat events.
#pragma once

#include <chrono>
#include <cstdint>

namespace veyd2 {

// Milliseconds since the Unix epoch, the fraction of a millisecond dropped.
// A clock before the epoch stops the process with "Time went backwards".
std::uint64_t get_current_time();

// The same for a given instant.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now);

}  // namespace veyd2
