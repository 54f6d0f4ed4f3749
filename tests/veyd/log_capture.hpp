// Records the log lines written while it is installed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"

namespace veyd2::testing {

// Installs its own sink at Trace level on construction, copies each record written to it, and on
// destruction installs level Off with no sinks, so whatever logging was set up before does not
// come back. The sink's mutex is shared by its writers and lines().
class LogCapture {
public:
    struct Line {
        korvel::log::Level level;
        std::string target;
        std::string message;
    };

    LogCapture() : sink_(std::make_shared<Sink>()) {
        korvel::log::install(korvel::log::Level::Trace, {}, {sink_});
    }
    ~LogCapture() { korvel::log::install(korvel::log::Level::Off, {}, {}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        // Held while the vector is copied, so a concurrent write cannot reallocate it midway.
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }

private:
    struct Sink final : korvel::log::Sink {
        void write(const korvel::log::Record& r) override {
            std::lock_guard lock(mutex);
            lines.push_back({r.level, std::string(r.target), std::string(r.message)});
        }
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace veyd2::testing
