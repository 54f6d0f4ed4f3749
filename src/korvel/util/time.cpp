#include "korvel/util/time.hpp"

#include <ctime>

namespace korvel::util::time {

namespace {
constexpr std::int64_t nanos_per_second = 1'000'000'000;
}  // namespace

NanoTimestamp NanoTimestamp::current_time() {
    std::timespec now{};
    // CLOCK_REALTIME cannot fail on Linux with a valid pointer.
    clock_gettime(CLOCK_REALTIME, &now);
    return from_unix(now.tv_sec, now.tv_nsec);
}

NanoTimestamp NanoTimestamp::from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    // Before the epoch the seconds alone can lie beyond the count while the instant does
    // not (the earliest one): borrow one second from them first.
    if (seconds < 0 && nanoseconds > 0) {
        return NanoTimestamp{(seconds + 1) * nanos_per_second + (nanoseconds - nanos_per_second)};
    }
    return NanoTimestamp{seconds * nanos_per_second + nanoseconds};
}

}  // namespace korvel::util::time
