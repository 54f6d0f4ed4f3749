/*
 * Routes each record by its level to one of two descriptors of a single batch writer, which holds
 * the layout and serves both.
 */
#include "korvel/log/terminal_sink.hpp"

#include <utility>

namespace korvel::log {

namespace {
// These index the descriptor list {out, err} given to the writer, so the two orders must agree.
constexpr std::size_t kOut = 0;
constexpr std::size_t kErr = 1;
}  // namespace

TerminalSink::TerminalSink(bool colour, LineLayout layout, int out, int err,
                           BatchWriter::Options options)
    : writer_({out, err}, std::move(layout), colour, options) {}

void TerminalSink::write(const Record& record) {
    writer_.append(record.level == Level::Error ? kErr : kOut, record);
}

void TerminalSink::flush() { writer_.flush(); }

}  // namespace korvel::log
