#include "korvel/log/terminal_sink.hpp"

#include <utility>

namespace korvel::log {

TerminalSink::TerminalSink(bool colour, LineLayout layout, std::FILE* out, std::FILE* err)
    : colour_(colour), layout_(std::move(layout)), out_(out), err_(err) {}

void TerminalSink::write(const Record& record) {
    const std::string line = layout_.format(record, colour_);
    std::FILE* stream = record.level == Level::Error ? err_ : out_;
    std::lock_guard lock(mutex_);
    // A log line that cannot be written has nowhere else to go: the failure is dropped.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace korvel::log
