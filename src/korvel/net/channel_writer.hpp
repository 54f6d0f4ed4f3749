// A channel's outgoing side: the bounded queue of packets towards its peer and
// the one task that writes them, every queued packet in one piece. Nobody else
// writes to the connection, and no lock is held while it writes. Each packet
// is charged to its source, which may hold only a share of the queue.
//
// A queue that refused a packet is watched: a peer that takes nothing from it
// for the stall time-out is one that stopped reading (`watch`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/net/channel_options.hpp"
#include "korvel/net/outgoing_packet.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/system/queue.hpp"

namespace korvel::net {

class ChannelWriter {
public:
    using Clock = std::chrono::steady_clock;

    ChannelWriter(WriteHalf half, const ChannelOptions& options);

    // Never waits: Sent, Full (the queue or the source's share has no room;
    // the packet is not queued) or Closed.
    system::Offer offer(OutgoingPacketPtr packet, PacketSource source);
    // Returns once a packet of this size from this source may fit (true), or
    // once the queue is closed (false). Honours cancellation.
    asio::awaitable<bool> wait_room(std::size_t size, PacketSource source) const;

    // After a refusal: true when the caller is to run `watch`, which runs
    // once at a time.
    bool arm_watch();
    // True once the queue has refused packets while the peer took nothing for
    // the stall time-out; false once it took some or the queue closed.
    asio::awaitable<bool> watch();

    // Writes what is queued, batch after batch, until the queue closes (then
    // success) or a write fails (its error).
    asio::awaitable<Result<>> run();

    // Drops what is queued and refuses what comes; `run` and waits return.
    void close();

private:
    using Queue = std::pair<system::QueueSender<OutgoingPacketPtr>, system::QueueReceiver<OutgoingPacketPtr>>;
    ChannelWriter(WriteHalf half, const ChannelOptions& options, Queue queue);

    WriteHalf half_;
    system::QueueSender<OutgoingPacketPtr> send_;
    system::QueueReceiver<OutgoingPacketPtr> receive_;
    const Clock::duration stall_timeout_;
    std::mutex mutex_;
    // Guarded by mutex_.
    bool watching_ = false;
    Clock::time_point last_taken_ = Clock::now();
};

}  // namespace korvel::net
