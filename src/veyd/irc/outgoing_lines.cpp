#include "veyd/irc/outgoing_lines.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace veyd2::irc {

namespace {

using korvel::Error;
using korvel::Result;

void wait_forever(asio::steady_timer& t) { t.expires_at(asio::steady_timer::time_point::max()); }

asio::awaitable<void> signalled(asio::steady_timer& t) {
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Error stopped_reading_error() {
    return Error(korvel::ErrorTag::Custom, "client stopped reading: outgoing queue full");
}

OutgoingLines::OutgoingLines(const asio::any_io_executor& ex, const IrcLimits& limits)
    : max_lines_(limits.max_outgoing_lines),
      high_water_(std::max<std::size_t>(limits.outgoing_high_water, 1)),
      line_queued_(ex),
      drained_(ex),
      ended_signal_(ex) {
    wait_forever(line_queued_);
    wait_forever(drained_);
    wait_forever(ended_signal_);
}

Result<void> OutgoingLines::send(std::string line) {
    if (failure_) return korvel::fail(*failure_);
    if (queue_.size() >= max_lines_) return korvel::fail(stopped_reading_error());
    queue_.push_back({std::move(line), nullptr});
    line_queued_.cancel();
    return {};
}

asio::awaitable<Result<void>> OutgoingLines::room() {
    while (!failure_ && !closing_ && queue_.size() >= high_water_) co_await signalled(drained_);
    if (failure_) co_return korvel::fail(*failure_);
    co_return Result<void>{};
}

void OutgoingLines::hold(DeliveryTicket ticket) {
    if (queue_.empty() || !ticket) return;
    auto& last = queue_.back().ticket;
    if (!last) {
        last = std::move(ticket);
    } else {
        last = std::make_shared<const std::pair<DeliveryTicket, DeliveryTicket>>(std::move(last),
                                                                                 std::move(ticket));
    }
}

OutgoingLines::Entry OutgoingLines::take_front() {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() + 1 == high_water_) drained_.cancel();
    return entry;
}

asio::awaitable<void> OutgoingLines::wait_for_line() {
    if (queue_.empty() && !closing_ && !failure_) co_await signalled(line_queued_);
}

void OutgoingLines::fail(Error error) {
    failure_ = std::move(error);
    // Whatever waited for these lines, tickets included, lets go now.
    queue_.clear();
    drained_.cancel();
    line_queued_.cancel();
}

void OutgoingLines::close() {
    closing_ = true;
    line_queued_.cancel();
    drained_.cancel();
}

void OutgoingLines::writer_ended() {
    ended_ = true;
    ended_signal_.cancel();
}

asio::awaitable<void> OutgoingLines::wait_writer_ended() {
    if (!ended_) co_await signalled(ended_signal_);
}

}  // namespace veyd2::irc
