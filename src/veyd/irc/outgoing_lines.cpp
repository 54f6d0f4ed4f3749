/*
 * Queues lines for one client and hands them to its writer in batches. push adds at the back and
 * wakes an idle writer; gather copies lines from the front, and written then releases them with
 * their tickets. Producers that await room() pause at the high-water mark, while push refuses
 * lines at the hard bound. One timer, changed_, serves as the signal for room, failure, closing
 * and the writer's end, so each waiter tests its own condition again after waking.
 */
#include "veyd/irc/outgoing_lines.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "veyd/irc/constants.hpp"

namespace veyd2::irc {

namespace {

using korvel::Error;
using korvel::Result;

// True when both hold the same object (a line that keeps its message's ticket).
bool same_owner(const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    // Compares ownership rather than addresses, so a pointer into an object matches a ticket for
    // the whole object.
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

Error stopped_reading_error() {
    return Error(korvel::ErrorTag::Custom, "client stopped reading: outgoing queue full");
}

// A high-water mark of zero is raised to one, as an empty queue would otherwise never count as
// having room.
OutgoingLines::OutgoingLines(const asio::any_io_executor& ex, const IrcLimits& limits,
                             std::function<void()> wake_writer)
    : max_lines_(limits.max_outgoing_lines),
      high_water_(std::max<std::size_t>(limits.outgoing_high_water, 1)),
      wake_writer_(std::move(wake_writer)),
      changed_(ex, asio::steady_timer::time_point::max()) {}

Result<void> OutgoingLines::send(std::string line) {
    return push(std::make_shared<const std::string>(std::move(line)));
}

Result<void> OutgoingLines::send_shared(SharedLine line) { return push(std::move(line)); }

Result<void> OutgoingLines::push(SharedLine line) {
    if (failure_) return korvel::fail(*failure_);
    if (size() >= max_lines_) return korvel::fail(stopped_reading_error());
    lines_.push_back({std::move(line), nullptr});
    if (writer_idle_) {
        // Cleared before the call, so further lines do not wake the writer again until it reports
        // itself idle.
        writer_idle_ = false;
        wake_writer_();
    }
    return {};
}

asio::awaitable<Result<void>> OutgoingLines::room() {
    while (!failure_ && !closing_ && size() >= high_water_) {
        // The timer's expiry is the latest possible time, so in practice only a cancel ends this
        // wait.
        co_await changed_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (failure_) co_return korvel::fail(*failure_);
    co_return Result<void>{};
}

void OutgoingLines::hold(DeliveryTicket ticket) {
    if (empty() || !ticket) return;
    Entry& last = lines_.back();
    if (same_owner(last.line, ticket)) return;
    if (!last.ticket) {
        last.ticket = std::move(ticket);
    } else {
        // An entry has one ticket slot; the pair owns both tickets and frees them together.
        last.ticket = std::make_shared<const std::pair<DeliveryTicket, DeliveryTicket>>(std::move(last.ticket),
                                                                                        std::move(ticket));
    }
}

std::size_t OutgoingLines::gather(std::string& out, std::size_t max_bytes) const {
    std::size_t n = 0;
    for (std::size_t i = head_; i < lines_.size(); ++i) {
        const std::string& l = *lines_[i].line;
        // Bytes already in out count too. With out empty and max_bytes 10, lines of 6 and 5 bytes
        // give a batch of one.
        if (n > 0 && out.size() + l.size() > max_bytes) break;
        out += l;
        ++n;
    }
    return n;
}

void OutgoingLines::written(std::size_t n) {
    const std::size_t before = size();
    // After fail has emptied the queue, this makes n zero.
    n = std::min(n, before);
    // Resetting the entries frees lines and tickets now, even though their slots may stay until a
    // later compaction.
    for (std::size_t i = head_; i < head_ + n; ++i) lines_[i] = Entry{};
    head_ += n;
    if (head_ == lines_.size()) {
        lines_.clear();
        head_ = 0;
        if (lines_.capacity() > OUTGOING_KEPT_CAPACITY) lines_.shrink_to_fit();
    } else if (head_ >= OUTGOING_COMPACT_AFTER) {
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    // Waiters are woken only when the mark is crossed: with a mark of 4, going from 5 lines to 3
    // wakes them, from 3 to 1 does not.
    if (before >= high_water_ && size() < high_water_) changed_.cancel();
}

void OutgoingLines::drop_all() {
    lines_.clear();
    lines_.shrink_to_fit();
    head_ = 0;
}

void OutgoingLines::fail(Error error) {
    failure_ = std::move(error);
    // Whatever waited for these lines, tickets included, lets go now.
    drop_all();
    changed_.cancel();
}

void OutgoingLines::close() {
    closing_ = true;
    changed_.cancel();
    // An idle writer has nothing left to write and would not be woken again.
    if (writer_idle_ && empty()) writer_ended();
}

void OutgoingLines::writer_ended() {
    ended_ = true;
    changed_.cancel();
}

asio::awaitable<void> OutgoingLines::wait_writer_ended() {
    while (!ended_) co_await changed_.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace veyd2::irc
