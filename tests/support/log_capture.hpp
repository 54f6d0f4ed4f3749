// Captures the log records written while it lives, for tests that check the
// exact log lines of a component.
#pragma once

#include <memory>
#include <mutex>
#include <string>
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

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// Installs a capturing sink as the only sink, with every level and target
// passing; on destruction logging is switched off again.
class LogCapture {
public:
    explicit LogCapture(korvel::log::Level level = korvel::log::Level::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const { return sink_->records(); }

private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace veyd_test
