/*
 * Checks that turning a system clock time into milliseconds since the epoch rounds down, that the
 * current time lies between two direct readings of the system clock, and that a time before the
 * epoch ends the process.
 */
#include "veyd/chat/current_time.hpp"

#include <gtest/gtest.h>

namespace veyd2 {
namespace {

using namespace std::chrono;

TEST(CurrentTime, TruncatesToWholeMilliseconds) {
    struct Case {
        nanoseconds since_epoch;
        std::uint64_t millis;
    };
    const Case cases[] = {
        {nanoseconds(0), 0},
        {nanoseconds(500'000), 0},
        {nanoseconds(999'999), 0},
        {nanoseconds(1'000'000), 1},
        {seconds(1) + nanoseconds(999'999), 1000},
        {seconds(1'700'000'000) + nanoseconds(123'456'789), 1'700'000'000'123},
    };
    for (const Case& c : cases) {
        // The clock's tick may be coarser than a nanosecond, and the cast then drops the rest; the
        // expected values hold for any tick that divides a millisecond.
        const system_clock::time_point at(duration_cast<system_clock::duration>(c.since_epoch));
        EXPECT_EQ(millis_since_epoch(at), c.millis) << c.since_epoch.count();
    }
}

TEST(CurrentTime, IsTheWallClock) {
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = get_current_time();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(static_cast<std::uint64_t>(before), now);
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(CurrentTimeDeathTest, AClockBeforeTheEpochIsFatal) {
    const system_clock::time_point before_epoch(-milliseconds(1));
    EXPECT_DEATH(millis_since_epoch(before_epoch), "Time went backwards");
}

}  // namespace
}  // namespace veyd2
