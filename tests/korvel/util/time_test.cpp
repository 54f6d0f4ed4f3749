#include "korvel/util/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::util::time {
namespace {

TEST(NanoTimestamp, CountsNanosecondsSinceTheEpoch) {
    EXPECT_EQ(NanoTimestamp::from_unix(0, 0).nanos, 0);
    EXPECT_EQ(NanoTimestamp::from_unix(1, 0).nanos, 1'000'000'000);
    EXPECT_EQ(NanoTimestamp::from_unix(1, 5).nanos, 1'000'000'005);
    // Before the epoch the system clock gives whole seconds down and nanoseconds up.
    EXPECT_EQ(NanoTimestamp::from_unix(-1, 250'000'000).nanos, -750'000'000);
    EXPECT_EQ(NanoTimestamp::from_unix(9'223'372'036, 854'775'807).nanos, INT64_MAX);
    EXPECT_EQ(NanoTimestamp::from_unix(-9'223'372'037, 145'224'192).nanos, INT64_MIN);
}

TEST(NanoTimestamp, ReadsTheRealTimeClock) {
    const auto to_nanos = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    const auto before = to_nanos(std::chrono::system_clock::now());
    const NanoTimestamp now = NanoTimestamp::current_time();
    const auto after = to_nanos(std::chrono::system_clock::now());
    EXPECT_LE(before, now.nanos);
    EXPECT_LE(now.nanos, after);
}

}  // namespace
}  // namespace korvel::util::time
