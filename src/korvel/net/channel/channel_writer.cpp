/*
 * Queues packets for one peer and writes them in batches, while a watch measures how long the peer
 * has taken nothing. `offer` fills the queue and `run` drains it; after a refusal or at a write's
 * start the caller arms the watch and, if told to, runs it. `run` and `watch` share the progress
 * time and the flags under `mutex_`, which is released before every suspension.
 */
#include "korvel/net/channel/channel_writer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace korvel::net {

ChannelWriter::ChannelWriter(WriteHalf half, const ChannelOptions& options)
    : ChannelWriter(std::move(half), options,
                    system::bounded_queue<OutgoingPacketPtr>(
                        system::QueueBounds{options.outgoing_packets, options.outgoing_bytes,
                                            options.outgoing_share_packets, options.outgoing_share_bytes})) {}

ChannelWriter::ChannelWriter(WriteHalf half, const ChannelOptions& options, Queue queue)
    : half_(std::move(half)),
      send_(std::move(queue.first)),
      receive_(std::move(queue.second)),
      stall_timeout_(options.outgoing_stall_timeout) {}

namespace {

// The node's own packets count against the whole queue only.
std::optional<system::QueueShare> share_of(PacketSource source) {
    if (source == kLocalSource) {
        return std::nullopt;
    }
    return source;
}

}  // namespace

system::Offer ChannelWriter::offer(OutgoingPacketPtr packet, PacketSource source) {
    // Read before the move, since the order in which arguments are evaluated is not fixed.
    const std::size_t size = packet->wire().size();
    return send_.try_send(std::move(packet), size, share_of(source));
}

asio::awaitable<bool> ChannelWriter::wait_room(std::size_t size, PacketSource source) const {
    return send_.wait_room(size, share_of(source));
}

bool ChannelWriter::arm_watch() {
    std::lock_guard lock(mutex_);
    return !std::exchange(watching_, true);
}

asio::awaitable<bool> ChannelWriter::watch() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        Clock::time_point deadline;
        {
            std::lock_guard lock(mutex_);
            // Test and clear share one lock, so a caller arming afterwards gets true and starts a
            // new watch.
            if ((!send_.backlogged() && !writing_) || send_.is_closed()) {
                watching_ = false;
                co_return false;
            }
            // Progress does not reset the timer; the deadline is recomputed on waking. With a 30 s
            // time-out and bytes taken at 10 s and 35 s, the wake at 40 s finds 65 s and sleeps
            // again.
            deadline = last_taken_ + stall_timeout_;
        }
        if (Clock::now() >= deadline) {
            co_return true;
        }
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Result<>> ChannelWriter::run(const std::function<void()>& writing) {
    const std::function<void()> took = [this] {
        std::lock_guard lock(mutex_);
        last_taken_ = Clock::now();
    };
    for (;;) {
        auto batch = co_await receive_.receive_all();
        if (!batch) {
            co_return Result<>{};
        }
        {
            std::lock_guard lock(mutex_);
            // Must precede `writing()`: after a long idle spell the old time would make a newly
            // armed watch report a stall at once.
            last_taken_ = Clock::now();
            writing_ = true;
        }
        writing();
        auto written = co_await send_packets(half_, std::span<const OutgoingPacketPtr>(*batch), &took);
        {
            std::lock_guard lock(mutex_);
            // Cleared on failure too, so that a watch is not kept going by a write that has ended.
            writing_ = false;
        }
        if (!written) {
            co_return fail(std::move(written.error()));
        }
    }
}

void ChannelWriter::close() { receive_.close(); }

}  // namespace korvel::net
