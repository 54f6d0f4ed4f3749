// Captures the log records written while it lives, for tests that check the
// exact log lines of a component.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/log/log.hpp"

namespace veyd_test {

struct CapturedRecord {
    korvel::log::Level level;
    std::string target;
    std::string message;
    bool operator==(const CapturedRecord&) const = default;
};

class CaptureSink : public korvel::log::Sink {
public:
    void write(const korvel::log::Record& record) override;
    std::vector<CapturedRecord> records() const;
    // True once `n` records equal to `record` have been written, false when
    // they have not come within `bound`.
    bool wait_for(const CapturedRecord& record, std::size_t n, std::chrono::seconds bound) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    std::vector<CapturedRecord> records_;
};

// A clock for the rate-limited lines under which every line opens a window of
// its own: none is ever suppressed.
std::chrono::steady_clock::time_point unlimited_clock();

// Installs a capturing sink as the only sink, with every level and target
// passing; on destruction logging is switched off again. By default the rate
// limits let every line through, so that a test sees each line its component
// writes however fast; a test of the limits gives a clock it moves itself.
class LogCapture {
public:
    explicit LogCapture(korvel::log::Level level = korvel::log::Level::Trace,
                        korvel::log::Clock clock = unlimited_clock);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const { return sink_->records(); }
    // For effects that show only in a log line: true once `n` such lines were
    // written, false when they do not come within the bound (a broken build).
    bool wait_for(korvel::log::Level level, std::string_view target, std::string_view message,
                  std::size_t n = 1, std::chrono::seconds bound = std::chrono::seconds(60)) const {
        return sink_->wait_for({level, std::string(target), std::string(message)}, n, bound);
    }

private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace veyd_test
