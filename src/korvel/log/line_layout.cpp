/*
 * Builds a log line by appending its pieces straight to the caller's string, so a thread's batch
 * buffer takes it without a temporary. `format_to` reads the clock once and returns that reading,
 * which BatchWriter stores as the stamp it merges by; `format` wraps it for a string of its own.
 * The time shown is UTC, as it comes from the epoch count with no time zone applied.
 */
#include "korvel/log/line_layout.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace korvel::log {

namespace {

constexpr std::int64_t seconds_per_day = 24 * 60 * 60;

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[34m";
        case Level::Debug: return "\x1b[36m";
        case Level::Trace: return "\x1b[37m";
        case Level::Off: break;
    }
    return "";
}

constexpr std::string_view colour_reset = "\x1b[0m";

void append_time_of_day(std::string& out, std::chrono::system_clock::time_point when) {
    const auto since_epoch = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
    // Floor modulo: instants before 1970 still give a time of day in 00:00:00..23:59:59.
    std::int64_t of_day = since_epoch.count() % seconds_per_day;
    // `%` keeps the sign of the dividend: one second before the epoch gives -1, which becomes
    // 86399 and shows as 23:59:59.
    if (of_day < 0) of_day += seconds_per_day;
    // By hand: this runs for every line written.
    const auto two_digits = [](std::int64_t n) {
        // Right for 0 to 99 only; the values passed below stay under 60.
        return std::array<char, 2>{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    const auto h = two_digits(of_day / 3600);
    // Minutes since midnight, less the full hours: 3725 / 60 is 62, and 62 % 60 leaves 2, for
    // 01:02:05.
    const auto m = two_digits(of_day / 60 % 60);
    const auto s = two_digits(of_day % 60);
    const char text[] = {h[0], h[1], ':', m[0], m[1], ':', s[0], s[1], ' '};
    // The array has no terminating null, so its size is exactly the nine characters to append.
    out.append(text, sizeof text);
}

}  // namespace

std::string LineLayout::format(const Record& record, bool colour) const {
    std::string out;
    format_to(out, record, colour);
    return out;
}

std::chrono::system_clock::time_point LineLayout::format_to(std::string& out, const Record& record,
                                                            bool colour) const {
    // An estimate, not a limit: a long source path can exceed kOverhead, and the string then grows
    // as usual.
    out.reserve(out.size() + record.target.size() + record.message.size() + kOverhead);
    const auto when = now();
    append_time_of_day(out, when);
    if (colour) out += level_colour(record.level);
    out += '[';
    out += level_name(record.level);
    out += "] ";
    if (colour) out += colour_reset;
    if (record.level >= Level::Debug) fmt::format_to(std::back_inserter(out), "({}) ", thread_id());
    out += record.target;
    out += ": ";
    if (record.level == Level::Trace) {
        out += '[';
        out += record.file != nullptr ? record.file : "<unknown>";
        out += ':';
        if (record.line > 0) {
            fmt::format_to(std::back_inserter(out), "{}", record.line);
        } else {
            out += "<unknown>";
        }
        out += "] ";
    }
    out += record.message;
    out += '\n';
    return when;
}

}  // namespace korvel::log
