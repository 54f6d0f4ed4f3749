/*
 * Compares formatted log lines with exact text. Each test takes a layout whose clock and thread id
 * are fixed, passes it records that differ in level, file or line, and checks the resulting time,
 * level, colour, thread and location parts.
 */
#include "korvel/log/line_layout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korvel::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Replaces the clock and the thread id with constants so that lines can be compared exactly. The
// default time carries 750 ms, which must be dropped rather than rounded: the line says 13:05:09,
// not 13:05:10.
LineLayout pinned_layout(system_clock::time_point when = sys_days{2021y / 3 / 4} + 13h + 5min +
                                                         9s + 750ms) {
    LineLayout layout;
    // Captures by value because the layout outlives this function's parameter.
    layout.now = [when] { return when; };
    layout.thread_id = [] { return std::uint64_t{7}; };
    return layout;
}

// Target and message are fixed, so differences between lines come from the level, file and line. A
// null file or a line of 0 leads to the <unknown> forms.
Record record(Level level, const char* file = "src/korvel/net/channel/channel.cpp", int line = 42) {
    return Record{level, "net::channel::send()", "sent 3 bytes", file, line};
}

TEST(LineLayout, ShowsThreadOnDebugAndTraceAndLocationOnTraceOnly) {
    struct Case {
        Record record;
        std::string line;
    };
    // File and line fall back to <unknown> independently of each other, hence a row for each one
    // missing and a row for both.
    const Case cases[] = {
        {record(Level::Error), "13:05:09 [ERROR] net::channel::send(): sent 3 bytes\n"},
        {record(Level::Warn), "13:05:09 [WARN] net::channel::send(): sent 3 bytes\n"},
        {record(Level::Info), "13:05:09 [INFO] net::channel::send(): sent 3 bytes\n"},
        {record(Level::Debug), "13:05:09 [DEBUG] (7) net::channel::send(): sent 3 bytes\n"},
        {record(Level::Trace),
         "13:05:09 [TRACE] (7) net::channel::send(): [src/korvel/net/channel/channel.cpp:42] sent 3 "
         "bytes\n"},
        {record(Level::Trace, "a.cpp", 0),
         "13:05:09 [TRACE] (7) net::channel::send(): [a.cpp:<unknown>] sent 3 bytes\n"},
        {record(Level::Trace, nullptr, 9),
         "13:05:09 [TRACE] (7) net::channel::send(): [<unknown>:9] sent 3 bytes\n"},
        {record(Level::Trace, nullptr, 0),
         "13:05:09 [TRACE] (7) net::channel::send(): [<unknown>:<unknown>] sent 3 bytes\n"},
    };
    const LineLayout layout = pinned_layout();
    for (const auto& c : cases) EXPECT_EQ(layout.format(c.record, false), c.line);
}

TEST(LineLayout, ColoursTheLevelAndItsBlankOnly) {
    struct Case {
        Level level;
        std::string head;
    };
    // The reset code comes after the blank that follows the level and before the thread id, so the
    // rest of the line keeps the terminal's own colour.
    const Case cases[] = {
        {Level::Error, "13:05:09 \x1b[31m[ERROR] \x1b[0mnet::channel::send(): "},
        {Level::Warn, "13:05:09 \x1b[33m[WARN] \x1b[0mnet::channel::send(): "},
        {Level::Info, "13:05:09 \x1b[34m[INFO] \x1b[0mnet::channel::send(): "},
        {Level::Debug, "13:05:09 \x1b[36m[DEBUG] \x1b[0m(7) net::channel::send(): "},
        {Level::Trace, "13:05:09 \x1b[37m[TRACE] \x1b[0m(7) net::channel::send(): "},
    };
    const LineLayout layout = pinned_layout();
    for (const auto& c : cases) {
        const std::string line = layout.format(record(c.level), true);
        EXPECT_TRUE(line.starts_with(c.head)) << line;
        // Also shows that no colour code follows the message.
        EXPECT_TRUE(line.ends_with("sent 3 bytes\n")) << line;
    }
}

TEST(LineLayout, WritesTheUtcTimeOfDayOnAnyDate) {
    struct Case {
        system_clock::time_point when;
        std::string head;
    };
    // One millisecond before the epoch must round down to 23:59:59; truncating toward zero would
    // give 00:00:00. The 1969 row is another negative time, and the 2262 row lies in the last
    // second that a signed 64-bit count of nanoseconds since 1970 can hold.
    const Case cases[] = {
        {system_clock::time_point{}, "00:00:00 "},
        {system_clock::time_point{} - 1ms, "23:59:59 "},
        {sys_days{1969y / 7 / 20} + 20h + 17min + 40s, "20:17:40 "},
        {sys_days{2262y / 4 / 11} + 23h + 47min + 16s, "23:47:16 "},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(pinned_layout(c.when).format(record(Level::Info), false).starts_with(c.head));
    }
}

}  // namespace
}  // namespace korvel::log
