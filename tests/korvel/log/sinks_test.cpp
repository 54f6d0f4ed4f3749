#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvel/log/file_sink.hpp"
#include "korvel/log/terminal_sink.hpp"
#include "korvel/log/thread_number.hpp"

namespace korvel::log {
namespace {

// A stream into memory; its text is readable after a flush or a close.
struct MemoryStream {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~MemoryStream() { std::free(data); }
    std::string text() const { return data == nullptr ? std::string() : std::string(data, size); }
};

LineLayout pinned_layout() {
    LineLayout layout;
    layout.now = [] { return std::chrono::system_clock::time_point{}; };
    layout.thread_id = [] { return std::uint64_t{3}; };
    return layout;
}

Record record(Level level, std::string_view message) {
    return Record{level, "veyd", message, "main.cpp", 5};
}

TEST(TerminalSink, SendsErrorsToStandardErrorAndTheRestToStandardOutput) {
    MemoryStream out;
    MemoryStream err;
    {
        TerminalSink sink(false, pinned_layout(), out.file, err.file);
        sink.write(record(Level::Info, "a"));
        sink.write(record(Level::Error, "b"));
        sink.write(record(Level::Warn, "c"));
        sink.write(record(Level::Debug, "d"));
    }
    std::fclose(out.file);
    std::fclose(err.file);
    EXPECT_EQ(out.text(),
              "00:00:00 [INFO] veyd: a\n00:00:00 [WARN] veyd: c\n00:00:00 [DEBUG] (3) veyd: d\n");
    EXPECT_EQ(err.text(), "00:00:00 [ERROR] veyd: b\n");
}

TEST(TerminalSink, ColoursOnlyWhenAsked) {
    MemoryStream out;
    {
        TerminalSink sink(true, pinned_layout(), out.file, out.file);
        sink.write(record(Level::Info, "a"));
    }
    std::fclose(out.file);
    EXPECT_EQ(out.text(), "00:00:00 \x1b[34m[INFO] \x1b[0mveyd: a\n");
}

TEST(FileSink, WritesPlainLinesVisibleBeforeClose) {
    MemoryStream file;
    auto sink = std::make_unique<FileSink>(file.file, pinned_layout());
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        sink->write(record(level, "m"));
    }
    // Every line is flushed as it is written: a crash loses nothing already logged.
    EXPECT_EQ(file.text(),
              "00:00:00 [ERROR] veyd: m\n"
              "00:00:00 [WARN] veyd: m\n"
              "00:00:00 [INFO] veyd: m\n"
              "00:00:00 [DEBUG] (3) veyd: m\n"
              "00:00:00 [TRACE] (3) veyd: [main.cpp:5] m\n");
    EXPECT_EQ(file.text().find('\x1b'), std::string::npos);
}

TEST(FileSink, KeepsLinesOfConcurrentWritersWhole) {
    constexpr int threads = 4;
    constexpr int lines_each = 200;
    MemoryStream file;
    {
        FileSink sink(file.file, pinned_layout());
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&sink] {
                for (int i = 0; i < lines_each; ++i) {
                    sink.write(record(Level::Info, "a message long enough to be split"));
                }
            });
        }
    }
    const std::string text = file.text();
    const std::string line = "00:00:00 [INFO] veyd: a message long enough to be split\n";
    ASSERT_EQ(text.size(), line.size() * threads * lines_each);
    for (std::size_t at = 0; at < text.size(); at += line.size()) {
        ASSERT_EQ(text.compare(at, line.size(), line), 0) << "at " << at;
    }
}

TEST(ThreadNumber, IsStablePerThreadAndDistinctAcrossThreads) {
    const std::uint64_t mine = current_thread_number();
    EXPECT_EQ(current_thread_number(), mine);
    std::uint64_t other = 0;
    std::jthread([&other] { other = current_thread_number(); }).join();
    EXPECT_NE(other, 0U);
    EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace korvel::log
