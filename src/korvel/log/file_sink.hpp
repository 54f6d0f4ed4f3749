// The log sink of the log file: the terminal's lines without colour.
#pragma once

#include <cstdio>
#include <memory>

#include "korvel/log/batch_writer.hpp"
#include "korvel/log/line_layout.hpp"
#include "korvel/log/log.hpp"

namespace korvel::log {

class FileSink final : public Sink {
public:
    // Takes ownership of an open file (the caller opens it, so that it reports the open
    // failure its own way); the file is closed with the sink, after its last line.
    // Lines go to the file's descriptor, past the stream's own buffer.
    explicit FileSink(std::FILE* file, LineLayout layout = {}, BatchWriter::Options options = {});

    void write(const Record& record) override;
    void flush() override;

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    BatchWriter writer_;  // after file_: ends before the file is closed
};

}  // namespace korvel::log
