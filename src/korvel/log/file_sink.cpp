/*
 * Passes records to a BatchWriter whose one output, index 0, is the descriptor under the given
 * stream.
 */
#include "korvel/log/file_sink.hpp"

#include <utility>

namespace korvel::log {

FileSink::FileSink(std::FILE* file, LineLayout layout, BatchWriter::Options options)
    : file_(file), writer_({::fileno(file)}, std::move(layout), false, options) {}

void FileSink::write(const Record& record) { writer_.append(0, record); }

void FileSink::flush() { writer_.flush(); }

}  // namespace korvel::log
