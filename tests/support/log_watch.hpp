// A log capture that a test can also wait on: for protocols whose effects
// show only in their log lines, the line is the event to wait for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/log/log.hpp"
#include "support/async_run.hpp"

namespace veyd_test {

struct WatchedRecord {
    korvel::log::Level level;
    std::string target;
    std::string message;
};

class LogWatch {
public:
    // Becomes the only sink while it lives; logging is off again afterwards.
    explicit LogWatch(korvel::log::Level level = korvel::log::Level::Debug)
        : sink_(std::make_shared<Sink>()) {
        korvel::log::install(level, {}, {sink_});
    }
    ~LogWatch() { korvel::log::install(korvel::log::Level::Off, {}, {}); }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    std::vector<WatchedRecord> records() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->records;
    }

    // The messages of one target, in order.
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& r : records()) {
            if (r.target == target) out.push_back(r.message);
        }
        return out;
    }

    std::size_t count(korvel::log::Level level, std::string_view target,
                      std::string_view message) const {
        std::lock_guard lock(sink_->mutex);
        return matching(level, target, message);
    }

    bool has(korvel::log::Level level, std::string_view target, std::string_view message) const {
        return count(level, target, message) != 0;
    }

    // Returns once `n` such records have been written; fails the test when
    // they do not come within the hang bound.
    void wait_for(korvel::log::Level level, std::string_view target, std::string_view message,
                  std::size_t n = 1) const {
        std::unique_lock lock(sink_->mutex);
        const bool seen = sink_->changed.wait_for(lock, kHangBound,
                                                  [&] { return matching(level, target, message) >= n; });
        ASSERT_TRUE(seen) << "no log line " << target << ": " << message;
    }

private:
    struct Sink final : korvel::log::Sink {
        void write(const korvel::log::Record& r) override {
            {
                std::lock_guard lock(mutex);
                records.push_back({r.level, std::string(r.target), std::string(r.message)});
            }
            changed.notify_all();
        }
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<WatchedRecord> records;
    };

    // Needs sink_->mutex.
    std::size_t matching(korvel::log::Level level, std::string_view target,
                         std::string_view message) const {
        return static_cast<std::size_t>(
            std::count_if(sink_->records.begin(), sink_->records.end(), [&](const WatchedRecord& r) {
                return r.level == level && r.target == target && r.message == message;
            }));
    }

    std::shared_ptr<Sink> sink_;
};

}  // namespace veyd_test
