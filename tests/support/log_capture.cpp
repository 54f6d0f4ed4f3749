/*
 * Stores log records as owned strings under a mutex and wakes waiting tests after each one;
 * installing the sink and switching logging off again follow the lifetime of LogCapture.
 */
#include "log_capture.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "korvel/log/constants.hpp"

namespace veyd_test {

void CaptureSink::write(const korvel::log::Record& record) {
    {
        std::lock_guard lock(mutex_);
        records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    written_.notify_all();
}

bool CaptureSink::wait_for(const CapturedRecord& record, std::size_t n, std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, bound, [&] {
        // Recounts all records so far, so lines written before the wait began count too.
        return static_cast<std::size_t>(std::count(records_.begin(), records_.end(), record)) >= n;
    });
}

std::vector<CapturedRecord> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::chrono::steady_clock::time_point unlimited_clock() {
    static std::atomic<std::int64_t> windows{0};
    // Successive calls give 0, 1, 2 and so on times the window; the atomic counter keeps values
    // distinct across threads.
    return std::chrono::steady_clock::time_point(korvel::log::kLimitWindow * windows.fetch_add(1));
}

LogCapture::LogCapture(korvel::log::Level level, korvel::log::Clock clock)
    : sink_(std::make_shared<CaptureSink>()) {
    korvel::log::install(level, {}, {sink_}, clock);
}

LogCapture::~LogCapture() { korvel::log::install(korvel::log::Level::Off, {}, {}); }

}  // namespace veyd_test
