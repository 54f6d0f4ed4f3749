// Collects the log records written while it is installed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"

namespace korvel::test {

struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    explicit LogCapture(log::Level level = log::Level::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    // True when a record of the target has exactly this message.
    bool has(std::string_view target, std::string_view message) const;
    // The messages of a target that start with the prefix.
    std::vector<std::string> starting_with(std::string_view target, std::string_view prefix) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace korvel::test
