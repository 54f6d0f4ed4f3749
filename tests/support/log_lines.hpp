// Queries over captured log records.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.hpp"

namespace veyd_test {

// The messages of one target, in order.
inline std::vector<std::string> messages(const LogCapture& log, std::string_view target) {
    std::vector<std::string> out;
    // Works on a copy of the records, so logging may go on meanwhile.
    for (const auto& r : log.records()) {
        if (r.target == target) out.push_back(r.message);
    }
    return out;
}

inline std::size_t count_lines(const LogCapture& log, korvel::log::Level level,
                               std::string_view target, std::string_view message) {
    // Kept in one variable because each call to records() returns a new vector, and begin and end
    // must come from the same one.
    const auto all = log.records();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
        return r.level == level && r.target == target && r.message == message;
    }));
}

// Looks only at what is captured now; for a line still to come, use the capture's wait_for first.
inline bool has_line(const LogCapture& log, korvel::log::Level level, std::string_view target,
                     std::string_view message) {
    return count_lines(log, level, target, message) != 0;
}

}  // namespace veyd_test
