// The writer behind the terminal and the file sink: each logging thread formats
// its lines into a buffer of its own, and the writer's one thread writes them
// out in batches, one write(2) per output and pass.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvel/log/constants.hpp"
#include "korvel/log/line_layout.hpp"
#include "korvel/log/log.hpp"

namespace korvel::log {

struct ThreadBuffer;

// Guarantees:
// - A line is out (in the file, or handed to the terminal) within `interval`
//   of being appended, unless the output itself blocks.
// - Each output gets its lines in the order of the times they show: a thread
//   takes the time and appends its line under its buffer's lock, and a pass
//   takes all buffers at one instant, so each pass holds every line stamped
//   before that instant and none stamped after, and it merges them by time
//   (equal times in the order of the threads' first lines). Lines of one
//   thread always keep their order, even when the clock steps back.
// - Memory is bounded: a thread has at most `thread_bytes` waiting (one line
//   that is larger alone is let in). A line that does not fit is dropped and
//   counted, and the writer then ends that output's batch with
//   "N lines dropped: the log output fell behind" (level warn, target
//   "log::writer"). The appending thread never waits for the output.
// - A failed write (a closed pipe, a full disk) drops that batch of that
//   output; the writer goes on with the next. The writer's thread blocks every
//   signal, so that a closed pipe raises no SIGPIPE, whatever the process's
//   own handling.
class BatchWriter {
public:
    struct Options {
        std::chrono::milliseconds interval = kFlushInterval;
        std::size_t thread_bytes = kThreadBufferBytes;
        std::size_t wake_bytes = kWakeBytes;
    };

    // Writes to the borrowed descriptors `fds`; an output is named by its index
    // there. Lines are formatted by `layout`, with or without colour.
    BatchWriter(std::vector<int> fds, LineLayout layout, bool colour, Options options);
    // Writes what is waiting, then ends the thread.
    ~BatchWriter();
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    void append(std::size_t output, const Record& record);
    // Returns once every line appended before the call has been written, or
    // after kFlushWaitLimit when an output blocks.
    void flush();

private:
    ThreadBuffer& local_buffer();
    void wake();
    void run();
    // One batch: takes every thread's buffer, writes each output once; false
    // when there was nothing to write.
    bool pass();
    void take_buffers();
    void merge_taken();
    void release_taken();
    void write_dropped_notice(std::size_t output, std::uint64_t dropped);

    const std::vector<int> fds_;
    const LineLayout layout_;
    const bool colour_;
    const Options options_;
    // Tells this writer's buffers apart in a thread's list, never reused.
    const std::uint64_t serial_;

    std::mutex buffers_mutex_;  // before any buffer's own lock
    std::vector<std::shared_ptr<ThreadBuffer>> buffers_;

    // Set when a thread's buffer goes from empty to not empty; with `sleeping_`
    // it tells a thread when the idle writer must be woken.
    std::atomic<bool> pending_{false};
    std::atomic<bool> sleeping_{false};

    std::mutex mutex_;
    std::condition_variable wake_cv_;
    std::condition_variable flushed_cv_;
    bool wake_ = false;
    bool stop_ = false;
    std::uint64_t flush_asked_ = 0;
    std::uint64_t flush_done_ = 0;

    // The writer thread's own: the batch of each output.
    std::vector<std::string> batches_;
    std::vector<std::uint64_t> dropped_;

    std::thread thread_;
};

}  // namespace korvel::log
