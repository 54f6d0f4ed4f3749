#include "korvel/log/batch_writer.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "korvel/log/thread_slot.hpp"

namespace korvel::log {

namespace {

constexpr const char* kTarget = "log::writer";

// What precedes each line in a thread's buffer.
struct EntryHead {
    std::int64_t stamp;  // nanoseconds since the epoch, the time the line shows
    std::uint32_t length;
    std::uint32_t output;
};

std::atomic<std::uint64_t> next_serial{1};

// Every byte, or as many as the output takes before it fails.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Empties a buffer for its next use. While lines come in bulk it keeps its
// room; once a pass is small again, room that a burst left is given back.
void recycle(std::string& bytes, bool quiet) {
    if (quiet && bytes.capacity() > kKeptBufferBytes) {
        std::string().swap(bytes);
    } else {
        bytes.clear();
    }
}

bool is_quiet(const std::string& batch) { return batch.size() <= kKeptBufferBytes; }

}  // namespace

// One thread's lines for one writer.
struct ThreadBuffer {
    explicit ThreadBuffer(std::size_t outputs) : dropped(outputs, 0), taken_dropped(outputs, 0) {}

    std::mutex mutex;
    // Under `mutex`: appended by the owning thread, taken by the writer.
    std::string bytes;
    std::vector<std::uint64_t> dropped;
    // The writer's side of the swap.
    std::string taken;
    std::vector<std::uint64_t> taken_dropped;
    std::size_t cursor = 0;

    std::atomic<bool> thread_ended{false};
    std::atomic<bool> writer_gone{false};
};

namespace {

struct LocalEntry {
    std::uint64_t serial;
    std::shared_ptr<ThreadBuffer> buffer;
};

// A thread's buffers, one per writer it has logged to.
struct LocalBuffers {
    std::vector<LocalEntry> entries;
    ~LocalBuffers() {
        for (const auto& entry : entries) entry.buffer->thread_ended.store(true);
    }
};

}  // namespace

BatchWriter::BatchWriter(std::vector<int> fds, LineLayout layout, bool colour, Options options)
    : fds_(std::move(fds)),
      layout_(std::move(layout)),
      colour_(colour),
      options_(options),
      serial_(next_serial.fetch_add(1)),
      batches_(fds_.size()),
      dropped_(fds_.size(), 0) {
    // The thread starts with every signal blocked: it inherits the mask.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "log writer");
            run();
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

BatchWriter::~BatchWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_cv_.notify_one();
    thread_.join();
    std::lock_guard lock(buffers_mutex_);
    for (const auto& buffer : buffers_) buffer->writer_gone.store(true);
}

ThreadBuffer& BatchWriter::local_buffer() {
    auto& local = thread_slot<LocalBuffers>();
    for (const auto& entry : local.entries) {
        if (entry.serial == serial_) return *entry.buffer;
    }
    std::erase_if(local.entries, [](const LocalEntry& e) { return e.buffer->writer_gone.load(); });
    auto buffer = std::make_shared<ThreadBuffer>(fds_.size());
    {
        std::lock_guard lock(buffers_mutex_);
        buffers_.push_back(buffer);
    }
    local.entries.push_back({serial_, buffer});
    return *buffer;
}

void BatchWriter::append(std::size_t output, const Record& record) {
    ThreadBuffer& buffer = local_buffer();
    bool first = false;
    bool full = false;
    {
        std::lock_guard lock(buffer.mutex);
        const std::size_t before = buffer.bytes.size();
        const std::size_t estimate = record.target.size() + record.message.size() + LineLayout::kOverhead;
        if (before > 0 && before + estimate > options_.thread_bytes) {
            ++buffer.dropped[output];
            return;
        }
        buffer.bytes.resize(before + sizeof(EntryHead));
        const auto when = layout_.format_to(buffer.bytes, record, colour_);
        const EntryHead head{
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count(),
            static_cast<std::uint32_t>(buffer.bytes.size() - before - sizeof(EntryHead)),
            static_cast<std::uint32_t>(output)};
        std::memcpy(buffer.bytes.data() + before, &head, sizeof head);
        first = before == 0;
        full = before < options_.wake_bytes && buffer.bytes.size() >= options_.wake_bytes;
    }
    // Only the first line of a batch looks at the writer, and only an idle one is woken.
    if (full || (first && !pending_.exchange(true) && sleeping_.load())) wake();
}

void BatchWriter::wake() {
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    wake_cv_.notify_one();
}

void BatchWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++flush_asked_;
    wake_cv_.notify_one();
    flushed_cv_.wait_for(lock, kFlushWaitLimit, [&] { return flush_done_ >= ticket; });
}

void BatchWriter::run() {
    // After a pass that wrote, more lines are likely: the next pass waits out
    // the interval. After an empty one the writer sleeps until a line comes.
    bool busy = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto asked = [this] { return stop_ || wake_ || flush_asked_ != flush_done_; };
        if (busy) {
            wake_cv_.wait_for(lock, options_.interval, asked);
        } else {
            sleeping_.store(true);
            if (!pending_.load()) wake_cv_.wait(lock, asked);
            sleeping_.store(false);
        }
        wake_ = false;
        const bool stopping = stop_;
        const std::uint64_t flushing = flush_asked_;
        lock.unlock();
        busy = pass();
        lock.lock();
        flush_done_ = flushing;
        flushed_cv_.notify_all();
        if (stopping) return;
    }
}

bool BatchWriter::pass() {
    take_buffers();
    merge_taken();
    bool wrote = false;
    for (std::size_t output = 0; output < fds_.size(); ++output) {
        if (dropped_[output] > 0) write_dropped_notice(output, std::exchange(dropped_[output], 0));
        if (batches_[output].empty()) continue;
        write_all(fds_[output], batches_[output]);
        recycle(batches_[output], is_quiet(batches_[output]));
        wrote = true;
    }
    release_taken();
    return wrote;
}

void BatchWriter::take_buffers() {
    pending_.store(false);
    std::lock_guard registry(buffers_mutex_);
    // All at once: no line stamped before this instant is left behind, none after it is taken.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(buffers_.size());
    for (const auto& buffer : buffers_) locks.emplace_back(buffer->mutex);
    for (const auto& buffer : buffers_) {
        std::swap(buffer->bytes, buffer->taken);
        // The thread's fresh buffer is the one the last pass emptied.
        if (is_quiet(buffer->taken)) recycle(buffer->bytes, true);
        std::swap(buffer->dropped, buffer->taken_dropped);
        buffer->cursor = 0;
    }
}

void BatchWriter::merge_taken() {
    std::lock_guard registry(buffers_mutex_);
    for (const auto& buffer : buffers_) {
        for (std::size_t output = 0; output < fds_.size(); ++output) {
            dropped_[output] += std::exchange(buffer->taken_dropped[output], 0);
        }
    }
    // A k-way merge of the threads' runs by time; a run is never reordered itself.
    for (;;) {
        ThreadBuffer* earliest = nullptr;
        EntryHead head{};
        for (const auto& buffer : buffers_) {
            if (buffer->cursor >= buffer->taken.size()) continue;
            EntryHead candidate;
            std::memcpy(&candidate, buffer->taken.data() + buffer->cursor, sizeof candidate);
            if (earliest == nullptr || candidate.stamp < head.stamp) {
                earliest = buffer.get();
                head = candidate;
            }
        }
        if (earliest == nullptr) return;
        const std::size_t start = earliest->cursor + sizeof(EntryHead);
        batches_[head.output].append(earliest->taken, start, head.length);
        earliest->cursor = start + head.length;
    }
}

void BatchWriter::release_taken() {
    std::lock_guard registry(buffers_mutex_);
    for (const auto& buffer : buffers_) recycle(buffer->taken, is_quiet(buffer->taken));
    // A buffer whose thread has ended gets nothing more once it is empty.
    std::erase_if(buffers_, [](const std::shared_ptr<ThreadBuffer>& buffer) {
        if (!buffer->thread_ended.load()) return false;
        std::lock_guard lock(buffer->mutex);
        return buffer->bytes.empty();
    });
}

void BatchWriter::write_dropped_notice(std::size_t output, std::uint64_t dropped) {
    const std::string message = fmt::format("{} lines dropped: the log output fell behind", dropped);
    layout_.format_to(batches_[output], Record{Level::Warn, kTarget, message, nullptr, 0}, colour_);
}

}  // namespace korvel::log
