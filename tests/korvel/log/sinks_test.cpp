// The terminal and file sinks with their batch writer: what reaches the
// outputs, in which order, and what happens when an output fails or blocks.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvel/log/file_sink.hpp"
#include "korvel/log/terminal_sink.hpp"
#include "korvel/log/thread_number.hpp"

namespace korvel::log {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe, closed with it.
struct Pipe {
    // A value of -1 marks an end as closed, which lets a test close an end early and the
    // destructor run over it again without closing a reused descriptor.
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() { close(read); }
    void close_write() { close(write); }

    // Everything until the write end is closed.
    std::string read_all() const {
        // Returns at end of file or on an error. End of file comes only when every copy of the
        // write end is closed, including the dup() a FileSink was given, so a sink still alive
        // would keep this waiting.
        std::string out;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(read, chunk, sizeof chunk);
            if (n <= 0) return out;
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // What has arrived once `wanted` bytes are there, or the bound has passed.
    std::string read_at_least(std::size_t wanted) const {
        std::string out;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (out.size() < wanted && std::chrono::steady_clock::now() < give_up) {
            // Polling in steps of 100 ms brings the loop back to its deadline even when nothing
            // arrives. A read takes whatever is there, so the result can be longer than wanted and
            // extra output is not hidden from the comparison.
            pollfd p{read, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(read, chunk, sizeof chunk);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

LineLayout pinned_layout() {
    // Pins what would differ between runs: the epoch prints as 00:00:00, and the thread number,
    // shown on debug and trace lines, is 3.
    LineLayout layout;
    layout.now = [] { return std::chrono::system_clock::time_point{}; };
    layout.thread_id = [] { return std::uint64_t{3}; };
    return layout;
}

// The message is only a view, so its string must live through the write() call. The temporaries
// passed below do, as they last until the end of the full expression.
Record record(Level level, std::string_view message) {
    return Record{level, "veyd", message, "main.cpp", 5};
}

// Splits at newlines and leaves them out; the newline at the end adds no empty last line, so
// "a\nb\n" gives two entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(TerminalSink, SendsErrorsToStandardErrorAndTheRestToStandardOutput) {
    Pipe out;
    Pipe err;
    {
        // No flush is called: the sink's destruction at the end of this block has to deliver the
        // lines before the write ends are closed and read out.
        TerminalSink sink(false, pinned_layout(), out.write, err.write);
        sink.write(record(Level::Info, "a"));
        sink.write(record(Level::Error, "b"));
        sink.write(record(Level::Warn, "c"));
        sink.write(record(Level::Debug, "d"));
    }
    out.close_write();
    err.close_write();
    EXPECT_EQ(out.read_all(),
              "00:00:00 [INFO] veyd: a\n00:00:00 [WARN] veyd: c\n00:00:00 [DEBUG] (3) veyd: d\n");
    EXPECT_EQ(err.read_all(), "00:00:00 [ERROR] veyd: b\n");
}

TEST(TerminalSink, ColoursOnlyWhenAsked) {
    Pipe out;
    {
        // Both outputs may be the same descriptor. The colour covers the level tag and the space
        // after it, and is reset before the target.
        TerminalSink sink(true, pinned_layout(), out.write, out.write);
        sink.write(record(Level::Info, "a"));
    }
    out.close_write();
    EXPECT_EQ(out.read_all(), "00:00:00 \x1b[34m[INFO] \x1b[0mveyd: a\n");
}

TEST(TerminalSink, ClosedOutputDropsItsLinesAndTheOtherOutputGoesOn) {
    // No SIGPIPE handling here: the process would end if the writer raised one.
    Pipe out;
    Pipe err;
    out.close_read();
    TerminalSink sink(false, pinned_layout(), out.write, err.write);
    // A flush after every line makes each one its own attempt on the broken pipe, instead of one
    // batch that fails once.
    for (int i = 0; i < 100; ++i) {
        sink.write(record(Level::Info, "to nobody"));
        sink.flush();
    }
    sink.write(record(Level::Error, "still heard"));
    sink.flush();
    const std::string heard = "00:00:00 [ERROR] veyd: still heard\n";
    // The sink is still alive and the write end open, so read_all() would not return here; waiting
    // for a known length does.
    EXPECT_EQ(err.read_at_least(heard.size()), heard);
}

TEST(FileSink, WritesPlainLinesOnItsOwnAndAllOfThemOnFlush) {
    Pipe pipe;
    // The stream gets a duplicate descriptor, so closing the stream and closing the pipe's own end
    // stay separate.
    FileSink sink(::fdopen(::dup(pipe.write), "w"), pinned_layout());
    sink.write(record(Level::Info, "first"));
    // Without a flush the line comes after the writer's interval.
    const std::string first = "00:00:00 [INFO] veyd: first\n";
    ASSERT_EQ(pipe.read_at_least(first.size()), first);

    // One file takes all levels in the order written, errors included. Only trace adds the source
    // position.
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        sink.write(record(level, "m"));
    }
    sink.flush();
    const std::string rest =
        "00:00:00 [ERROR] veyd: m\n"
        "00:00:00 [WARN] veyd: m\n"
        "00:00:00 [INFO] veyd: m\n"
        "00:00:00 [DEBUG] (3) veyd: m\n"
        "00:00:00 [TRACE] (3) veyd: [main.cpp:5] m\n";
    EXPECT_EQ(pipe.read_at_least(rest.size()), rest);
}

// Threads write at once through short passes; every line shows a distinct
// second of a shared clock, so the output's order can be checked against it.
TEST(FileSink, KeepsLinesWholeAndInTheOrderOfTheirTimes) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 2000;
    // Static, so that the lambda for layout.now can use it without a capture. Each line takes one
    // second; 8000 of them end near 02:13:20, so the clock does not pass midnight and the times
    // can be compared as text.
    static std::atomic<std::int64_t> tick{0};
    LineLayout layout;
    layout.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(tick++)); };
    Pipe pipe;
    std::string text;
    // Has to read while the writers run, since a pipe holds only a limited amount and would
    // otherwise fill up.
    std::jthread reader([&] { text = pipe.read_all(); });
    {
        FileSink sink(::fdopen(::dup(pipe.write), "w"), layout,
                      BatchWriter::Options{.interval = 1ms, .thread_bytes = kThreadBufferBytes, .wake_bytes = 512});
        // Declared after the sink, so the threads are joined before the sink they write to is
        // destroyed.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&sink, t] {
                for (int i = 0; i < kLinesEach; ++i) {
                    sink.write(record(Level::Info, std::to_string(t) + " " + std::to_string(i)));
                }
            });
        }
    }
    // The reader ends only when the last write end is gone. The sink's copy went with the block
    // above, and joining before this close would wait forever.
    pipe.close_write();
    reader.join();
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kLinesEach});
    std::vector<int> next(kThreads, 0);
    std::string previous;
    for (const auto& line : lines) {
        // The time takes 8 characters and " [INFO] veyd: " the next 14, so the message begins at
        // 22.
        ASSERT_EQ(line.substr(8, 14), " [INFO] veyd: ") << line;
        EXPECT_LT(previous, line.substr(0, 8)) << "times out of order at " << line;
        previous = line.substr(0, 8);
        const std::string rest = line.substr(22);
        const int t = std::stoi(rest.substr(0, rest.find(' ')));
        // Each thread's numbers must come as 0, 1, 2 and so on, which catches lost, doubled and
        // swapped lines that the times alone would not show.
        ASSERT_EQ(std::stoi(rest.substr(rest.find(' ') + 1)), next[t]++) << line;
    }
}

TEST(FileSink, OutputThatBlocksCostsDroppedLinesNotAWaitingThread) {
    constexpr int kLines = 5000;
    Pipe pipe;
    std::string text;
    std::jthread reader;
    {
        // Nothing reads yet: the writer blocks once the pipe is full.
        FileSink sink(::fdopen(::dup(pipe.write), "w"), pinned_layout(),
                      BatchWriter::Options{.interval = 1ms, .thread_bytes = 4096, .wake_bytes = 1024});
        // Each line is 40 bytes with its newline, so the flood is 200000 bytes, more than the
        // default 64 KiB of a Linux pipe and the small buffers together. The loop must still
        // finish with nobody reading.
        for (int i = 0; i < kLines; ++i) sink.write(record(Level::Info, "a line of a flood"));
        // Started before the flush so that the full pipe can drain while the pending lines are
        // written.
        reader = std::jthread([&] { text = pipe.read_all(); });
        sink.flush();
        sink.write(record(Level::Info, "after the flood"));
        sink.flush();
        pipe.close_write();
    }
    reader.join();
    const auto lines = lines_of(text);
    std::uint64_t dropped = 0;
    std::size_t kept = 0;
    for (const auto& line : lines) {
        if (line == "00:00:00 [INFO] veyd: a line of a flood") {
            ++kept;
            continue;
        }
        unsigned long long n = 0;
        // The time is matched by %*s, which does not count as a conversion, so a result of 1 means
        // the number was read. Losses may be reported in several lines, hence the sum.
        if (std::sscanf(line.c_str(), "%*s [WARN] log::writer: %llu lines dropped: the log output fell behind",
                        &n) == 1) {
            dropped += n;
        }
    }
    EXPECT_GT(dropped, 0u);
    // How many lines are lost depends on timing; what must hold is that each of the 5000 is either
    // written or counted.
    EXPECT_EQ(kept + dropped, std::size_t{kLines});
    EXPECT_EQ(lines.back(), "00:00:00 [INFO] veyd: after the flood");
}

TEST(ThreadNumber, IsStablePerThreadAndDistinctAcrossThreads) {
    const std::uint64_t mine = current_thread_number();
    EXPECT_EQ(current_thread_number(), mine);
    std::uint64_t other = 0;
    // The temporary thread is joined within this statement, so other is set before it is checked.
    // It began at 0, a number no thread may get.
    std::jthread([&other] { other = current_thread_number(); }).join();
    EXPECT_NE(other, 0U);
    EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace korvel::log
