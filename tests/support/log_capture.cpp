#include "log_capture.hpp"

namespace veyd_test {

void CaptureSink::write(const korvel::log::Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

LogCapture::LogCapture(korvel::log::Level level) : sink_(std::make_shared<CaptureSink>()) {
    korvel::log::install(level, {}, {sink_});
}

LogCapture::~LogCapture() { korvel::log::install(korvel::log::Level::Off, {}, {}); }

}  // namespace veyd_test
