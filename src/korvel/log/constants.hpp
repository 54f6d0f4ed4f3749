// Tunables of the log facade and its sinks.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvel::log {

// Lines one limited call site may write per window and target: enough to show
// what a peer or client is doing, too few for it to fill the disk.
inline constexpr std::size_t kLimitedLines = 10;
// The window of that allowance.
inline constexpr std::chrono::milliseconds kLimitWindow{1000};
// Distinct targets one limited call site keeps apart; a site that logs under
// more shares the last allowance among the rest (every site has one or two).
inline constexpr std::size_t kLimitTargetsPerSite = 4;

// Bytes of sanitised foreign input that one excerpt shows: the start of a bad
// request or command says what it was, the rest of it only fills the log.
inline constexpr std::size_t kExcerptBytes = 256;

// Longest time a written line waits in memory before its batch goes out; well
// inside the 100 ms after which a reader expects it in the file.
inline constexpr std::chrono::milliseconds kFlushInterval{40};
// Bytes one thread may have waiting for a sink's writer: about 7,000 lines, far
// more than a pass's worth; past it (the output blocks) new lines are dropped
// and counted rather than stall the thread or grow without bound.
inline constexpr std::size_t kThreadBufferBytes = 1024 * 1024;
// Waiting bytes in one thread's buffer that wake the writer before its interval.
inline constexpr std::size_t kWakeBytes = 128 * 1024;
// Longest wait of a flush for its writer: an output that blocks (a terminal
// nobody reads) must not keep the process from ending.
inline constexpr std::chrono::seconds kFlushWaitLimit{5};
// A pass of at most this many bytes of one thread (or output) is quiet: the
// room a burst left in its buffers is given back, so that an idle daemon does
// not hold its peak. Busier passes keep the room for the next.
inline constexpr std::size_t kKeptBufferBytes = 64 * 1024;

}  // namespace korvel::log
