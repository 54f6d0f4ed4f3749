// Wall-clock timestamps of the P2P layer.
#pragma once

#include <compare>
#include <cstdint>

namespace korvel::util::time {

// Nanoseconds since 1970-01-01 00:00:00 UTC; negative before. A wall-clock reading:
// it jumps when the system clock is set, and two readings need not increase.
struct NanoTimestamp {
    std::int64_t nanos = 0;

    static NanoTimestamp current_time();
    // seconds * 1e9 + nanoseconds; the instant must lie within the range of the count.
    static NanoTimestamp from_unix(std::int64_t seconds, std::int64_t nanoseconds);

    auto operator<=>(const NanoTimestamp&) const = default;
};

}  // namespace korvel::util::time
