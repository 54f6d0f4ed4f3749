/*
 * Each call site decides under its own mutex whether a line is written or just counted, in a
 * window kept per target. A count leaves its slot in one of two ways: the next line of that target
 * takes it when it opens a new window, or a report walks the list of sites and collects it. The
 * first suppressed line of a count lowers a shared deadline, so checking for due reports costs one
 * atomic load while none is pending. Summaries go to the sinks after the locks have been released.
 */
#include "korvel/log/rate_limit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "korvel/log/log.hpp"

namespace korvel::log {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Every site that has been used, and the earliest end among their open windows
// with a count. Lock order: the registry before a site.
constinit std::mutex registry_mutex;
constinit RateLimit* registry_head = nullptr;
// Written under registry_mutex but read without it in report_due(): a stale value makes a report
// early or late, no more, since report() checks the windows again under their locks.
constinit std::atomic<std::int64_t> next_due{kNever};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               detail::now().time_since_epoch())
        .count();
}

struct Summary {
    Level level;
    std::string_view target;
    std::uint64_t count;
    const char* file;
    int line;
};

void write_summary(const Summary& s) {
    if (!enabled(s.level, s.target)) return;
    const std::string message = fmt::format("({} similar lines suppressed)", s.count);
    detail::write_to_sinks(Record{s.level, s.target, message, s.file, s.line});
}

}  // namespace

RateLimit::Slot& RateLimit::slot_for(std::string_view target, Level level) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (slots_[i].target == target) return slots_[i];
    }
    // With the table full, a new target shares the last slot: its lines use up that slot's window
    // and are summarised under that slot's target and level.
    if (used_ == slots_.size()) return slots_.back();
    Slot& slot = slots_[used_++];
    slot.target = target;
    slot.level = level;
    return slot;
}

void RateLimit::list() {
    std::lock_guard lock(registry_mutex);
    // Two threads can both find the site unlisted; without this second check the later one would
    // link it again and turn the list into a loop.
    if (listed_.load(std::memory_order_relaxed)) return;
    next_ = registry_head;
    registry_head = this;
    listed_.store(true, std::memory_order_release);
}

bool RateLimit::admit(Level level, std::string_view target, const char* file, int line) {
    if (!listed_.load(std::memory_order_acquire)) list();
    const std::int64_t now = now_ns();
    const std::int64_t window = std::chrono::nanoseconds(kLimitWindow).count();
    Summary ended{level, target, 0, file, line};
    std::int64_t first_suppressed_in = kNever;
    {
        std::lock_guard lock(mutex_);
        file_ = file;
        line_ = line;
        Slot& slot = slot_for(target, level);
        // With kLimitedLines at 3, say, ten lines in one window leave written at 3 and suppressed
        // at 7; the next line at or after window_end takes the 7 and opens a new window.
        if (slot.written == 0 || now >= slot.window_end) {
            ended = Summary{slot.level, slot.target, std::exchange(slot.suppressed, 0), file, line};
            slot.window_end = now + window;
            slot.written = 1;
        } else if (slot.written < kLimitedLines) {
            ++slot.written;
        } else if (slot.suppressed++ > 0) {
            // Just the line that raises the count from 0 has to announce the window; later ones
            // return without touching the registry lock.
            return false;
        } else {
            first_suppressed_in = slot.window_end;
        }
    }
    // Outside the site's lock: the report takes the registry first.
    if (first_suppressed_in != kNever) {
        note_suppressed(first_suppressed_in);
        return false;
    }
    if (ended.count > 0) write_summary(ended);
    return true;
}

void RateLimit::note_suppressed(std::int64_t window_end) {
    std::lock_guard lock(registry_mutex);
    if (window_end < next_due.load(std::memory_order_relaxed)) {
        next_due.store(window_end, std::memory_order_relaxed);
    }
}

void RateLimit::report_due() {
    const std::int64_t due = next_due.load(std::memory_order_relaxed);
    if (due == kNever || now_ns() < due) return;
    report(false);
}

void RateLimit::report_all() { report(true); }

void RateLimit::reset_all() {
    std::lock_guard registry(registry_mutex);
    for (RateLimit* site = registry_head; site != nullptr; site = site->next_) {
        std::lock_guard lock(site->mutex_);
        site->slots_ = {};
        site->used_ = 0;
    }
    next_due.store(kNever, std::memory_order_relaxed);
}

void RateLimit::report(bool all) {
    std::vector<Summary> due;
    {
        // On the logging path a report already under way in another thread is enough.
        std::unique_lock registry(registry_mutex, std::defer_lock);
        if (all) {
            registry.lock();
        } else if (!registry.try_lock()) {
            return;
        }
        const std::int64_t now = now_ns();
        std::int64_t next = kNever;
        for (RateLimit* site = registry_head; site != nullptr; site = site->next_) {
            std::lock_guard lock(site->mutex_);
            for (std::size_t i = 0; i < site->used_; ++i) {
                Slot& slot = site->slots_[i];
                if (slot.suppressed == 0) continue;
                if (all || now >= slot.window_end) {
                    due.push_back({slot.level, slot.target, std::exchange(slot.suppressed, 0),
                                   site->file_, site->line_});
                } else {
                    next = std::min(next, slot.window_end);
                }
            }
        }
        // The registry is still held, so a site that starts a count behind the scan lowers this
        // new value afterwards and is not forgotten.
        next_due.store(next, std::memory_order_relaxed);
    }
    for (const Summary& s : due) write_summary(s);
}

}  // namespace korvel::log
