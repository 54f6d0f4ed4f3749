// The allowance of one rate-limited log call site (KLOG_*_LIMITED).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "korvel/log/constants.hpp"

namespace korvel::log {

enum class Level : std::uint8_t;

// A window opens with the first line of a target at a site; that line and the
// next kLimitedLines - 1 of the window are written, later ones only counted.
// When the window has ended, the count is written once as
// "(N similar lines suppressed)", at the site's level, under its target and
// source location: by the first record that passes the facade after the end
// (the site's own next line, which then follows it, or any other), and at the
// latest by log::flush(). A window with nothing suppressed writes no such line.
class RateLimit {
public:
    constexpr RateLimit() = default;

    // True when this line is to be written.
    bool admit(Level level, std::string_view target, const char* file, int line);

    // Writes the counts of the windows that have ended; cheap when nothing is pending.
    static void report_due();
    // Writes the counts of every window, ended or not (at exit).
    static void report_all();
    // Closes every site's windows and forgets their counts: a new clock starts afresh.
    static void reset_all();

private:
    struct Slot {
        std::string_view target;
        Level level{};
        std::int64_t window_end = 0;  // steady clock, nanoseconds
        std::size_t written = 0;      // 0: no window open yet
        std::uint64_t suppressed = 0;
    };

    Slot& slot_for(std::string_view target, Level level);
    void list();
    static void note_suppressed(std::int64_t window_end);
    static void report(bool all);

    std::mutex mutex_;
    std::array<Slot, kLimitTargetsPerSite> slots_{};
    std::size_t used_ = 0;
    const char* file_ = nullptr;
    int line_ = 0;
    // Every site that has been used, linked for the report; never unlinked.
    RateLimit* next_ = nullptr;
    std::atomic<bool> listed_{false};
};

// Sites are function-local statics: nothing to run at exit, so that a thread
// still logging while the process ends finds them intact.
static_assert(std::is_trivially_destructible_v<RateLimit>);

}  // namespace korvel::log
