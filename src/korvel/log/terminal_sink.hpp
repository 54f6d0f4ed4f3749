// The log sink of the terminal: error lines to standard error, all others to
// standard output.
#pragma once

#include <cstdio>
#include <mutex>

#include "korvel/log/line_layout.hpp"
#include "korvel/log/log.hpp"

namespace korvel::log {

class TerminalSink final : public Sink {
public:
    // The streams are borrowed, not closed; they default to the process's own.
    explicit TerminalSink(bool colour, LineLayout layout = {}, std::FILE* out = stdout,
                          std::FILE* err = stderr);

    void write(const Record& record) override;

private:
    bool colour_;
    LineLayout layout_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex mutex_;  // keeps lines of different threads whole and in order
};

}  // namespace korvel::log
