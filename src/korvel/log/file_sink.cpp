#include "korvel/log/file_sink.hpp"

#include <utility>

namespace korvel::log {

FileSink::FileSink(std::FILE* file, LineLayout layout)
    : file_(file), layout_(std::move(layout)) {}

void FileSink::write(const Record& record) {
    const std::string line = layout_.format(record, false);
    std::lock_guard lock(mutex_);
    // Flushed per line so that the file shows everything up to a crash; a write failure
    // has nowhere else to be reported and is dropped.
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

}  // namespace korvel::log
