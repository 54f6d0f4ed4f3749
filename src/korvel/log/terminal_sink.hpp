// The log sink of the terminal: error lines to standard error, all others to
// standard output.
#pragma once

#include <unistd.h>

#include "korvel/log/batch_writer.hpp"
#include "korvel/log/line_layout.hpp"
#include "korvel/log/log.hpp"

namespace korvel::log {

class TerminalSink final : public Sink {
public:
    // The descriptors are borrowed, not closed; they default to the process's own.
    explicit TerminalSink(bool colour, LineLayout layout = {}, int out = STDOUT_FILENO,
                          int err = STDERR_FILENO, BatchWriter::Options options = {});

    void write(const Record& record) override;
    void flush() override;

private:
    BatchWriter writer_;
};

}  // namespace korvel::log
