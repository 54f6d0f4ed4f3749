#include "support/log_capture.hpp"

namespace korvel::test {

class LogCapture::Sink final : public log::Sink {
public:
    void write(const log::Record& record) override {
        std::lock_guard lock(mutex);
        records.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
};

LogCapture::LogCapture(log::Level level) : sink_(std::make_shared<Sink>()) {
    log::install(level, {}, {sink_});
}

LogCapture::~LogCapture() { log::install(log::Level::Off, {}, {}); }

std::vector<CapturedRecord> LogCapture::records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

bool LogCapture::has(std::string_view target, std::string_view message) const {
    for (const auto& r : records()) {
        if (r.target == target && r.message == message) return true;
    }
    return false;
}

std::vector<std::string> LogCapture::starting_with(std::string_view target,
                                                   std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
        if (r.target == target && r.message.starts_with(prefix)) out.push_back(r.message);
    }
    return out;
}

}  // namespace korvel::test
