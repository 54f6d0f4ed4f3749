/*
 * Turns the system clock's reading into whole milliseconds.
 */
#include "veyd/chat/current_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace veyd2 {

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // The casts to unsigned below need counts that are not negative.
    if (since < std::chrono::system_clock::duration::zero()) {
        std::fputs("Time went backwards\n", stderr);
        std::abort();
    }
    // Whole seconds and the remainder are converted apart: 1.2349 s gives 1000 + 234.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::uint64_t get_current_time() { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace veyd2
