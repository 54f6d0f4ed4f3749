// The layout of one written log line, shared by the terminal and the file sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "korvel/log/log.hpp"
#include "korvel/log/thread_number.hpp"

namespace korvel::log {

// "HH:MM:SS [LEVEL] (thread) target: [file:line] message\n": the thread on debug
// and trace lines only, the source location on trace lines only. The clock and
// the thread id are injectable so that tests can pin a line.
struct LineLayout {
    // Bytes a line takes beyond its target and message, about: the time, the level with
    // its colour codes, the thread and a short source location.
    static constexpr std::size_t kOverhead = 64;

    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::uint64_t()> thread_id = current_thread_number;

    // With colour, the level element and its trailing blank are wrapped in ANSI colour
    // codes (error red, warn yellow, info blue, debug cyan, trace white).
    std::string format(const Record& record, bool colour) const;
    // Appends the line to `out`; returns the time the line shows.
    std::chrono::system_clock::time_point format_to(std::string& out, const Record& record,
                                                    bool colour) const;
};

}  // namespace korvel::log
