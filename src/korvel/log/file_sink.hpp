// The log sink of the log file: the terminal's lines without colour.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>

#include "korvel/log/line_layout.hpp"
#include "korvel/log/log.hpp"

namespace korvel::log {

class FileSink final : public Sink {
public:
    // Takes ownership of an open file (the caller opens it, so that it reports the open
    // failure its own way); the file is closed with the sink.
    explicit FileSink(std::FILE* file, LineLayout layout = {});

    void write(const Record& record) override;

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    LineLayout layout_;
    std::mutex mutex_;  // keeps lines of different threads whole and in order
};

}  // namespace korvel::log
