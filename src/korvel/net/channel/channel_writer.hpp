// A channel's outgoing side: the bounded queue of packets towards its peer and
// the one task that writes them, every queued packet in one piece. Nobody else
// writes to the connection, and no lock is held while it writes. Each packet
// is charged to its source; a peer's source may hold only a share of the
// queue, the node's own packets are bounded by the whole queue.
//
// A queue that refused a packet, or a write under way, is watched: a peer
// that takes nothing for the stall time-out is one that stopped reading
// (`watch`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/channel/outgoing_packet.hpp"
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

    // After a refusal or at the start of a write: true when the caller is to
    // run `watch`, which runs once at a time.
    bool arm_watch();
    // True once the peer took nothing for the stall time-out while the queue
    // refused packets or a write waited; false once neither holds any more or
    // the queue closed.
    asio::awaitable<bool> watch();

    // Writes what is queued, batch after batch, until the queue closes (then
    // success) or a write fails (its error). `writing` is called as each
    // batch's write begins, for the caller to arm the watch.
    // (Callables are passed named and by reference: g++ 12 destroys
    // temporaries in a co_await's arguments twice.)
    asio::awaitable<Result<>> run(const std::function<void()>& writing);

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
    bool writing_ = false;
    // When the peer last took bytes, or the writer last took a batch.
    Clock::time_point last_taken_ = Clock::now();
};

}  // namespace korvel::net
