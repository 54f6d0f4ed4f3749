// One live connection to one peer: its receive loop, which routes every
// received packet to the channel's message subscriptions, its writer, which
// sends what the protocols and the broadcasts queue, the status record, and
// the stop that every holder may call.
//
// Lifetime: shared by the node's channel map, the sessions and the protocols,
// plus the running receive and writer tasks, which hold it until it stops.
// Stopping ends both tasks, tells the subscribers and closes the connection at
// once; the record stays readable until the last holder lets go.
//
// What a peer can make it hold is bounded: a packet's payload by its command's
// cap, the outgoing queue in packets and bytes, each subscription's queue in
// messages and bytes; a large payload (over kLargePayload) is read only once
// the node's budget for them has room, and holds its part until its decoded
// message is freed, so the reading waits, for this peer alone. A peer that takes nothing from a full outgoing queue for
// the stall time-out, or keeps a subscription's queue full for the heartbeat
// time, or leaves a frame unfinished for the frame time-out, is cut off.
//
// Every queued packet is charged to a source, and a peer's source may take
// only a share of the outgoing queue: what is sent to this peer itself
// (answers, requests, keep-alives) to the channel's own source, a broadcast to
// the source its sender names (the node's own: the whole queue). So a flood
// relayed from one peer never fills the queue towards another, and the other
// sources' packets wait behind one share.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel_info.hpp"
#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/channel/channel_writer.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/channel/message_subscriber.hpp"
#include "korvel/net/channel/outgoing_packet.hpp"
#include "korvel/net/channel/read_buffer.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    // Takes over the connection and registers the dispatchers of the seven
    // base messages before anybody else can see the channel. The traffic log
    // is on when the session's node asks for it (off when the node is gone).
    // Nothing is read until `start`.
    static asio::awaitable<ChannelPtr> make(TransportStreamPtr stream, Url address, WeakSessionPtr session);

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Starts the receive loop and the writer on the executor; called once,
    // by the session that registers the channel. What was sent before goes
    // out now.
    void start(const system::ExecutorPtr& executor);

    // Queues one message for the writer, charged to this channel's own
    // source, waiting while the outgoing queue or that share is full:
    // back-pressure on the caller, who serves this peer. Success once queued;
    // ChannelStopped once the channel has stopped. A write that fails later is
    // logged and stops the channel.
    template <Message M>
    asio::awaitable<Result<>> send(M message) {
        log_send_start(M::name());
        if (stopped_.load()) {
            co_return fail(ErrorTag::ChannelStopped);
        }
        co_return co_await queue_packet(encode_packet(message));
    }

    // Queues an encoded packet charged to `source` without ever waiting:
    // ChannelTimeout when the outgoing queue or the source's share is full
    // (the packet is dropped for this peer), ChannelStopped once the channel
    // has stopped. For broadcasts.
    Result<> offer(const OutgoingPacketPtr& packet, PacketSource source);

    // Every message of type M received from now on. NetworkOperationFailed
    // when M has no dispatcher here, ChannelStopped when the channel has stopped.
    template <Message M>
    asio::awaitable<Result<MessageSubscription<M>>> subscribe_msg() {
        log_subscribe_msg("START", M::name());
        auto subscription = co_await message_subsystem_.subscribe<M>();
        // Tested after subscribing: a stop that this test misses comes later
        // and finds the subscription in place, so it is never left waiting.
        if (subscription && stopped_.load()) {
            subscription = fail(ErrorTag::ChannelStopped);
        }
        log_subscribe_msg("END", M::name());
        co_return subscription;
    }

    // A subscription that receives ChannelStopped once, when the channel
    // stops; ChannelStopped when it has already stopped.
    asio::awaitable<Result<system::Subscription<Error>>> subscribe_stop();

    // Stops the channel once: stop subscribers and message subscriptions get
    // ChannelStopped and the receive loop is told to end. Later calls do
    // nothing. It runs to its end even when the calling task is cancelled.
    asio::awaitable<void> stop();

    Url address() const { return address_; }
    // The source that what this channel's peer sends is charged to when it is
    // passed on, unique in the process and never kLocalSource.
    PacketSource source() const { return source_; }
    // Empty until the version handshake has stored the peer's id.
    std::string remote_node_id() const;
    void set_remote_node_id(std::string node_id);
    // The kind bit of the session that made the channel; 0 once it is gone.
    std::uint32_t session_type_id() const;
    // For protocols that register dispatchers of their own message types.
    MessageSubsystem& get_message_subsystem() { return message_subsystem_; }
    // The status record as JSON; takes the traffic log's entries out.
    nlohmann::json get_info();

private:
    using Reader = ReadBuffer<ReadHalf>;

    // What the channel takes from its session's node when it is made.
    struct Setup {
        bool channel_log = false;
        std::chrono::steady_clock::duration delivery_wait = kDefaultDeliveryWait;
        ChannelOptions options;
    };
    static Setup setup_of(const WeakSessionPtr& session);

    Channel(std::shared_ptr<TransportStream> stream, Url address, WeakSessionPtr session, const Setup& setup);

    asio::awaitable<void> setup_dispatchers();
    asio::awaitable<Result<>> queue_packet(OutgoingPacketPtr packet);
    void record_sent(std::string_view command);
    void finish_send(std::string_view command);
    void watch_stall();
    void frame_expired();
    static asio::awaitable<void> stall_watch(ChannelPtr self);
    static asio::awaitable<void> write_loop(ChannelPtr self);
    static asio::awaitable<void> stop_sequence(ChannelPtr self);
    static asio::awaitable<Result<>> main_receive_loop(ChannelPtr self);
    static asio::awaitable<Result<>> receive_packets(ChannelPtr self, Reader& reader);
    static asio::awaitable<void> handle_stop(ChannelPtr self, Result<> outcome);

    void log_send_start(std::string_view command) const;
    void log_subscribe_msg(std::string_view phase, std::string_view command) const;

    MessageSubsystem message_subsystem_;
    // Guards the status record; held only for updates, never across a suspension.
    mutable std::mutex info_mutex_;
    channel::ChannelInfo info_;
    const ChannelOptions options_;
    // How long a delivery may wait for a full subscription queue: the heartbeat
    // time, but never less than kMinDeliveryWait.
    const std::chrono::steady_clock::duration delivery_wait_;
    std::shared_ptr<TransportStream> stream_;
    system::AsyncLocked<Reader> reader_;
    ChannelWriter writer_;
    // Set once by `start`; where the watches run.
    std::mutex executor_mutex_;
    std::optional<asio::any_io_executor> executor_;
    // Set once, under stop_lock_; read without it by the sends.
    std::atomic<bool> stopped_{false};
    // Serialises a stop's test-and-set with a stop subscription's test-and-subscribe.
    system::AsyncMutex stop_lock_;
    system::SubscriberPtr<Error> stop_subscriber_;
    system::StoppableTaskPtr receive_task_;
    WeakSessionPtr session_;
    Url address_;
    const PacketSource source_;
};

}  // namespace korvel::net
