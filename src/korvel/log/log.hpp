// The levelled log facade. Every record has a target naming the area and
// operation ("net::p2p::run()"); formatting happens only for records that
// pass the level filter and the target filters.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::log {

// Level filters in order of increasing verbosity; a record's level is never Off.
enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    const char* file;  // may be null
    int line;          // 0 when unknown
};

// Where written records go (terminal, file, a test's capture). `write` may be
// called from any thread at once.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // Returns once every record written before the call is out of the sink's hands.
    virtual void flush() {}
};

// Prefix filters read from LOG_TARGETS.
struct Config {
    std::vector<std::string> allow;
    std::vector<std::string> ignore;
};

// The clock of the rate-limited lines; null means std::chrono::steady_clock.
using Clock = std::chrono::steady_clock::time_point (*)();

// Replaces the level filter, the target filters, the sinks and the clock, and
// opens new windows at every rate-limited site (counts not yet written are
// forgotten); thread-safe. A thread that is writing meanwhile may still finish
// its record on the sinks it had.
void install(Level level, Config config, std::vector<std::shared_ptr<Sink>> sinks,
             Clock clock = nullptr);
// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
// Writes an already formatted record to every sink (no filtering here).
void write(Level level, std::string_view target, std::string_view message, const char* file,
           int line);
// Writes every pending "(N similar lines suppressed)" line, then flushes each
// sink: at exit, and before the process reports its own failure.
void flush();

namespace detail {
// `write` without the rate limits' due counts, which use it themselves.
void write_to_sinks(const Record& record);
// The installed clock's time.
std::chrono::steady_clock::time_point now();

// Formats the message into a buffer on this function's stack (a call site's
// coroutine frame stays small) and writes it.
template <class... Args>
void format_and_write(Level level, std::string_view target, const char* file, int line,
                      fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer message;
    fmt::format_to(std::back_inserter(message), format, std::forward<Args>(args)...);
    write(level, target, std::string_view(message.data(), message.size()), file, line);
}
}  // namespace detail

}  // namespace korvel::log

#include "korvel/log/excerpt.hpp"
#include "korvel/log/rate_limit.hpp"

// KLOG_INFO("net::p2p::run()", "P2p::run() [BEGIN]");
// KLOG_WARN("veyd", "peer {} sent {}", url, korvel::text::sanitize(cmd));
#define KLOG_AT(level_, target_, ...)                                                          \
    do {                                                                                       \
        if (::korvel::log::enabled((level_), (target_))) {                                     \
            ::korvel::log::detail::format_and_write((level_), (target_), __FILE__, __LINE__,   \
                                                    __VA_ARGS__);                              \
        }                                                                                      \
    } while (0)
#define KLOG_ERROR(target_, ...) KLOG_AT(::korvel::log::Level::Error, target_, __VA_ARGS__)
#define KLOG_WARN(target_, ...) KLOG_AT(::korvel::log::Level::Warn, target_, __VA_ARGS__)
#define KLOG_INFO(target_, ...) KLOG_AT(::korvel::log::Level::Info, target_, __VA_ARGS__)
#define KLOG_DEBUG(target_, ...) KLOG_AT(::korvel::log::Level::Debug, target_, __VA_ARGS__)
#define KLOG_TRACE(target_, ...) KLOG_AT(::korvel::log::Level::Trace, target_, __VA_ARGS__)

// The same for lines that a peer or client can make the daemon write at will:
// each call site writes at most kLimitedLines of them per kLimitWindow and
// target, and counts the rest (see RateLimit). The target must be a literal or
// another text that lives as long as the program. A suppressed line is not
// formatted.
#define KLOG_LIMITED_AT(level_, target_, ...)                                              \
    do {                                                                                   \
        if (::korvel::log::enabled((level_), (target_))) {                                 \
            static constinit ::korvel::log::RateLimit klog_limit_;                         \
            if (klog_limit_.admit((level_), (target_), __FILE__, __LINE__)) {              \
                ::korvel::log::detail::format_and_write((level_), (target_), __FILE__,     \
                                                        __LINE__, __VA_ARGS__);            \
            }                                                                              \
        }                                                                                  \
    } while (0)
#define KLOG_ERROR_LIMITED(target_, ...) \
    KLOG_LIMITED_AT(::korvel::log::Level::Error, target_, __VA_ARGS__)
#define KLOG_WARN_LIMITED(target_, ...) \
    KLOG_LIMITED_AT(::korvel::log::Level::Warn, target_, __VA_ARGS__)
#define KLOG_INFO_LIMITED(target_, ...) \
    KLOG_LIMITED_AT(::korvel::log::Level::Info, target_, __VA_ARGS__)
