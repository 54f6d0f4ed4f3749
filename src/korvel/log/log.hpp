// The levelled log facade. Every record has a target naming the area and
// operation ("net::p2p::run()"); formatting happens only for records that
// pass the level filter and the target filters.
#pragma once

#include <fmt/format.h>

#include <cstdint>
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

// Where written records go (terminal, file, a test's capture).
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
};

// Prefix filters read from LOG_TARGETS.
struct Config {
    std::vector<std::string> allow;
    std::vector<std::string> ignore;
};

// Replaces the level filter, the target filters and the sinks; thread-safe.
void install(Level level, Config config, std::vector<std::shared_ptr<Sink>> sinks);
// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
// Writes an already formatted record to every sink (no filtering here).
void write(Level level, std::string_view target, std::string_view message, const char* file,
           int line);

}  // namespace korvel::log

// KLOG_INFO("net::p2p::run()", "P2p::run() [BEGIN]");
// KLOG_WARN("veyd", "peer {} sent {}", url, korvel::text::sanitize(cmd));
#define KLOG_AT(level_, target_, ...)                                                     \
    do {                                                                                  \
        if (::korvel::log::enabled((level_), (target_))) {                                \
            ::korvel::log::write((level_), (target_), ::fmt::format(__VA_ARGS__), __FILE__, \
                                 __LINE__);                                               \
        }                                                                                 \
    } while (0)
#define KLOG_ERROR(target_, ...) KLOG_AT(::korvel::log::Level::Error, target_, __VA_ARGS__)
#define KLOG_WARN(target_, ...) KLOG_AT(::korvel::log::Level::Warn, target_, __VA_ARGS__)
#define KLOG_INFO(target_, ...) KLOG_AT(::korvel::log::Level::Info, target_, __VA_ARGS__)
#define KLOG_DEBUG(target_, ...) KLOG_AT(::korvel::log::Level::Debug, target_, __VA_ARGS__)
#define KLOG_TRACE(target_, ...) KLOG_AT(::korvel::log::Level::Trace, target_, __VA_ARGS__)
