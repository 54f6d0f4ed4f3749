/*
 * A channel runs two tasks over one stream: a receive loop that reads packets and delivers them,
 * and a write loop that drains a queue filled by the senders. Both directions have time limits: a
 * packet must arrive in time once begun, subscribers must take it in time, and a full queue must
 * keep moving. Read and write failures, exceptions and missed limits lead to the same stop
 * sequence, which runs once, notifies the subscribers and then closes the queue and the stream.
 * Other tasks recognise a stop by the stopped flag, which is set before anything is torn down.
 * start() must come first for the queue to drain.
 */
#include "korvel/net/channel/channel.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/channel/frame_deadline.hpp"
#include "korvel/net/channel/invariant.hpp"
#include "korvel/net/channel/packet.hpp"
#include "korvel/system/task_failure.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/text/text.hpp"

namespace korvel::net {

namespace {

constexpr const char* kStartTarget = "net::channel::start()";
constexpr const char* kSendTarget = "net::channel::send()";
constexpr const char* kSubscribeMsgTarget = "net::channel::subscribe_msg()";
constexpr const char* kSubscribeStopTarget = "net::channel::subscribe_stop()";
constexpr const char* kStopTarget = "net::channel::stop()";
constexpr const char* kLoopTarget = "net::channel::main_receive_loop()";
constexpr const char* kHandleStopTarget = "net::channel::handle_stop()";

// A time-out as the log lines give it: "60s", "0.25s".
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Channels' sources are numbered from 1 up; 0 is the node's own.
PacketSource next_source() {
    // The increment comes before the return, so the first channel gets 1 and not the node's own 0.
    // The counter is atomic because channels may be made on several threads at once.
    static std::atomic<PacketSource> last{kLocalSource};
    return ++last;
}

// Reads a packet whose first byte has arrived, within the frame's clock. A
// payload that keeps more than kLargePayload first waits for its part of the
// node's budget (`lease`), off the clock: the wait is the node's, not the
// peer's, and the peer's socket waits with it.
template <class R>
asio::awaitable<Result<Packet>> read_frame(R& reader, FrameDeadline& deadline, const system::ByteBudgetPtr& budget,
                                           system::ByteBudget::Lease& lease) {
    deadline.begin();
    auto head = co_await read_packet_head(reader);
    if (!head) {
        // The returns of this function all stop the clock first; left running, it could expire
        // while the loop waits for an idle peer's next packet.
        deadline.end();
        co_return fail(std::move(head.error()));
    }
    // Without a budget, or with a payload of at most kLargePayload, the lease stays empty and the
    // clock runs on from head to payload.
    if (budget && head->kept > kLargePayload) {
        deadline.end();
        auto taken = co_await budget->take(static_cast<std::size_t>(head->kept));
        // Handed out through the parameter because the share must outlast the read: the receive
        // loop passes it on together with the payload.
        lease = std::move(taken);
        deadline.begin();
    }
    auto packet = co_await read_packet_payload(reader, std::move(*head));
    deadline.end();
    co_return packet;
}

}  // namespace

Channel::Setup Channel::setup_of(const WeakSessionPtr& session) {
    Setup setup;
    const auto owner = session.lock();
    // A session that is gone leaves the defaults of Setup in place, so a channel can still be
    // made.
    if (!owner) {
        return setup;
    }
    if (const auto settings = owner->node_settings()) {
        setup.channel_log = settings->channel_log;
        const std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(settings->channel_heartbeat_seconds);
        // The longer of the two wins: if the minimum were 30 s, a heartbeat of 10 s would give a
        // wait of 30 s and one of 60 s would give 60 s.
        setup.delivery_wait = std::max<std::chrono::steady_clock::duration>(heartbeat, kMinDeliveryWait);
    }
    // Taken from the session itself, so these options apply even when the node has no settings.
    setup.options = owner->channel_options();
    return setup;
}

Channel::Channel(std::shared_ptr<TransportStream> stream, Url address, WeakSessionPtr session, const Setup& setup)
    : info_(channel::ChannelInfo::make(setup.channel_log)),
      options_(setup.options),
      delivery_wait_(setup.delivery_wait),
      stream_(stream),
      reader_(ReadHalf(stream), kChannelReadBuffer),
      writer_(WriteHalf(std::move(stream)), setup.options),
      stop_subscriber_(system::Subscriber<Error>::make()),
      receive_task_(system::StoppableTask::make()),
      session_(std::move(session)),
      address_(std::move(address)),
      source_(next_source()) {}

asio::awaitable<ChannelPtr> Channel::make(TransportStreamPtr stream, Url address, WeakSessionPtr session) {
    // Read in a statement of its own: the next one moves the session within an argument list,
    // where the order of evaluation is not fixed.
    const Setup setup = setup_of(session);
    ChannelPtr channel(new Channel(std::shared_ptr<TransportStream>(std::move(stream)), std::move(address),
                                   std::move(session), setup));
    // Finished before the channel is returned, so a subscription cannot come before its
    // dispatcher.
    co_await channel->setup_dispatchers();
    co_return channel;
}

asio::awaitable<void> Channel::setup_dispatchers() {
    co_await message_subsystem_.add_dispatch<VersionMessage>();
    co_await message_subsystem_.add_dispatch<VerackMessage>();
    co_await message_subsystem_.add_dispatch<PingMessage>();
    co_await message_subsystem_.add_dispatch<PongMessage>();
    co_await message_subsystem_.add_dispatch<GetAddrsMessage>();
    co_await message_subsystem_.add_dispatch<AddrsMessage>();
    co_await message_subsystem_.add_dispatch<ExtAddrsMessage>();
}

void Channel::start(const system::ExecutorPtr& executor) {
    KLOG_DEBUG(kStartTarget, "START, address={}", address_.str());
    auto self = shared_from_this();
    {
        std::lock_guard lock(executor_mutex_);
        // Stored before the tasks are started, because watch_stall() and frame_expired() need it
        // to spawn work. They may run on other threads, hence the mutex.
        executor_ = executor->get_executor();
    }
    receive_task_->start(
        main_receive_loop(self), [self](Result<> outcome) { return handle_stop(self, std::move(outcome)); },
        ErrorTag::NetworkServiceStopped, executor);
    // The write loop is not part of the stoppable task: stopping receive_task_ does not end it,
    // but closing the writer's queue in stop_sequence() does.
    system::TaskHandle::spawn(executor->get_executor(), write_loop(self));
    KLOG_DEBUG(kStartTarget, "END, address={}", address_.str());
}

void Channel::log_send_start(std::string_view command) const {
    KLOG_DEBUG(kSendTarget, "START, command={}, address={}", text::quoted(command), address_.str());
}

void Channel::log_subscribe_msg(std::string_view phase, std::string_view command) const {
    KLOG_DEBUG(kSubscribeMsgTarget, "{}, command={}, address={}", phase, text::quoted(command), address_.str());
}

asio::awaitable<Result<>> Channel::queue_packet(OutgoingPacketPtr packet) {
    // A view into the packet, which stays valid because this coroutine holds its own pointer to
    // the packet until it returns.
    const std::string_view command = packet->command();
    const std::size_t size = packet->wire().size();
    Result<> result;
    // Room that was free on waking may be gone again, taken by another sender, so the offer is
    // repeated until it is accepted or the queue is closed. Success means queued, not yet written
    // to the stream.
    for (;;) {
        const auto offered = writer_.offer(packet, source_);
        if (offered == system::Offer::Sent) {
            record_sent(command);
            break;
        }
        if (offered == system::Offer::Closed) {
            result = fail(ErrorTag::ChannelStopped);
            break;
        }
        // Started before the sender goes to sleep, as this bounds the wait: a peer that takes
        // nothing is disconnected, the stop closes the queue, and wait_room() returns false.
        watch_stall();
        const bool room = co_await writer_.wait_room(size, source_);
        if (!room) {
            result = fail(ErrorTag::ChannelStopped);
            break;
        }
    }
    finish_send(command);
    co_return result;
}

Result<> Channel::offer(const OutgoingPacketPtr& packet, PacketSource source) {
    const std::string_view command = packet->command();
    log_send_start(command);
    // An early way out for a stopped channel. The queue may still close between this check and the
    // offer, which is why Closed is handled below as well.
    if (stopped_.load()) {
        return fail(ErrorTag::ChannelStopped);
    }
    Result<> result;
    switch (writer_.offer(packet, source)) {
        case system::Offer::Sent:
            record_sent(command);
            break;
        case system::Offer::Full:
            // This variant does not wait. The caller gets ChannelTimeout at once, the packet is
            // not queued, and the watch decides whether the peer is to be dropped.
            watch_stall();
            result = fail(ErrorTag::ChannelTimeout);
            break;
        case system::Offer::Closed:
            result = fail(ErrorTag::ChannelStopped);
            break;
    }
    finish_send(command);
    return result;
}

void Channel::record_sent(std::string_view command) {
    // Reached when the queue has accepted the packet, so refused offers do not count as traffic.
    std::lock_guard lock(info_mutex_);
    info_.log_traffic("send", command);
}

void Channel::finish_send(std::string_view command) {
    KLOG_DEBUG(kSendTarget, "END, command={}, address={}", text::quoted(command), address_.str());
    std::lock_guard lock(info_mutex_);
    info_.last_msg = command;
    info_.last_status = "sent";
}

void Channel::watch_stall() {
    std::optional<asio::any_io_executor> executor;
    {
        std::lock_guard lock(executor_mutex_);
        // Copied out under the lock, so that the spawn below runs without holding it.
        executor = executor_;
    }
    // Before the start nothing drains the queue, so nothing is watched yet.
    if (executor && writer_.arm_watch()) {
        system::TaskHandle::spawn(*executor, stall_watch(shared_from_this()));
    }
}

asio::awaitable<void> Channel::stall_watch(ChannelPtr self) {
    // False means that the queue moved on or the watch is no longer needed, and the channel is
    // left alone.
    const bool stalled = co_await self->writer_.watch();
    if (!stalled) {
        co_return;
    }
    KLOG_WARN_LIMITED(kSendTarget, "Peer [{}] took nothing from a full outgoing queue for {}s. Disconnecting from channel.",
              text::sanitize(self->address_.str()), seconds(self->options_.outgoing_stall_timeout));
    co_await self->stop();
}

asio::awaitable<void> Channel::write_loop(ChannelPtr self) {
    // Lets the writer start a stall watch from its own side, in addition to the watches that
    // senders start on finding the queue full. The captured pointer keeps the channel alive for
    // the call.
    const std::function<void()> writing = [self] { self->watch_stall(); };
    // Two layers of result: the outer one is empty when the writer threw, the inner one tells
    // whether it ended normally or with a write error. Turning the exception into a value lets all
    // failures reach the stop below.
    auto written = co_await system::catch_failure(self->writer_.run(writing));
    if (!written) {
        KLOG_ERROR(kSendTarget, "Writer of channel [{}] ended by an exception: {}", self->address_.str(),
                   system::describe(written.error()));
    } else if (*written || self->stopped_.load()) {
        // The queue closed at the stop, or the stop cut a write short.
        co_return;
    } else {
        KLOG_ERROR_LIMITED(kSendTarget, "Channel send error for [{}]: {}", self->address_.str(), written->error().display());
    }
    // Without this, senders could go on filling a queue that no longer has a writer.
    co_await self->stop();
}

asio::awaitable<Result<system::Subscription<Error>>> Channel::subscribe_stop() {
    KLOG_DEBUG(kSubscribeStopTarget, "START, address={}", address_.str());
    // Taken by stop_sequence() as well while it sets the flag. A subscription made under it is
    // therefore in place before the stop notification goes out, and one that comes too late fails
    // here instead of waiting for a notification that has passed.
    auto guard = co_await stop_lock_.lock();
    if (stopped_.load()) {
        co_return fail(ErrorTag::ChannelStopped);
    }
    auto subscription = co_await stop_subscriber_->subscribe();
    guard.unlock();
    KLOG_DEBUG(kSubscribeStopTarget, "END, address={}", address_.str());
    co_return subscription;
}

asio::awaitable<void> Channel::stop() {
    // The sequence runs as a task of its own that the caller's cancellation
    // does not reach: a stop once begun always completes. The receive loop
    // stops the channel this way, and the stop signal it sends to its own
    // task must not cut short the hand-over of ChannelStopped.
    const auto executor = co_await asio::this_coro::executor;
    // A fresh, empty slot takes the place of the caller's, and the caller still waits for the
    // sequence through use_awaitable.
    co_await asio::co_spawn(executor, stop_sequence(shared_from_this()),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<void> Channel::stop_sequence(ChannelPtr self) {
    KLOG_DEBUG(kStopTarget, "START, address={}", self->address_.str());
    {
        auto guard = co_await self->stop_lock_.lock();
        // Several tasks may ask for the stop at nearly the same time, such as the receive loop,
        // the write loop and a stall watch. One passes this point; the others return without
        // waiting for it to finish.
        if (self->stopped_.load()) {
            co_return;
        }
        // Set before the queue is closed and the stream aborted, so the read and write failures
        // that these cause are taken for the stop and not logged as errors.
        self->stopped_.store(true);
    }
    co_await self->stop_subscriber_->notify(Error(ErrorTag::ChannelStopped));
    // The subscriptions have ChannelStopped before the receive task is told to
    // end, so the end handler's error always comes after it.
    co_await self->message_subsystem_.trigger_error(ErrorTag::ChannelStopped);
    self->receive_task_->stop();
    // Queued packets are dropped and waiting senders return; the connection
    // closes now rather than when the last holder lets the channel go.
    self->writer_.close();
    co_await self->stream_->abort();
    KLOG_DEBUG(kStopTarget, "END, address={}", self->address_.str());
}

// Called by the deadline as a plain function, which cannot await the stop; it spawns a task for it
// instead. The abort in that stop breaks off the read that is still waiting for the rest of the
// frame.
void Channel::frame_expired() {
    KLOG_DEBUG(kLoopTarget, "Frame from [{}] not complete within {}s. Disconnecting from channel.",
               text::sanitize(address_.str()), seconds(options_.frame_timeout));
    std::optional<asio::any_io_executor> executor;
    {
        std::lock_guard lock(executor_mutex_);
        executor = executor_;
    }
    if (executor) {
        // The channel is passed as a parameter, not captured: the lambda object is gone at the end
        // of this statement, and its captures with it, while parameters are kept in the
        // coroutine's own frame.
        system::TaskHandle::spawn(*executor, [](ChannelPtr self) -> asio::awaitable<void> {
            co_await self->stop();
        }(shared_from_this()));
    }
}

asio::awaitable<Result<>> Channel::main_receive_loop(ChannelPtr self) {
    KLOG_DEBUG(kLoopTarget, "START, address={}", self->address_.str());
    auto reader = co_await self->reader_.lock();
    // The reader stays locked for the whole run. An exception thrown while receiving comes back as
    // a value, so it stops the channel like any other failure instead of leaving it open with no
    // one reading.
    auto ended = co_await system::catch_failure(receive_packets(self, *reader));
    if (ended) {
        co_return std::move(*ended);
    }
    KLOG_ERROR(kLoopTarget, "Receive loop of channel {} ended by an exception: {}", self->address_.str(),
               system::describe(ended.error()));
    co_await self->stop();
    co_return fail(ErrorTag::ChannelStopped);
}

asio::awaitable<Result<>> Channel::receive_packets(ChannelPtr self, Reader& reader) {
    const std::string& address = self->address_.str();
    // The deadline lives in this frame, which holds the channel, and calls
    // back only while it lives. Named first: g++ 12 destroys the temporaries
    // of an expression with a co_await in it twice.
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    Channel* const channel = self.get();
    std::function<void()> on_expiry = [channel] { channel->frame_expired(); };
    FrameDeadline deadline(strand, self->options_.frame_timeout, std::move(on_expiry));
    for (;;) {
        // A placeholder, since a result must hold something; both branches below replace it.
        Result<Packet> packet = fail(ErrorTag::ChannelStopped);
        // Made anew for each packet, so one packet's share of the budget is not carried over to
        // the next.
        system::ByteBudget::Lease lease;
        // An idle peer is no fault: the frame's clock starts with its first byte.
        auto arrived = co_await reader.wait_for_bytes();
        if (arrived) {
            packet = co_await read_frame(reader, deadline, self->options_.large_payloads, lease);
        } else {
            packet = fail(std::move(arrived.error()));
        }
        if (!packet) {
            const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
            // Both signs are needed: the stop cancels this task but also aborts the stream, and
            // the read may fail from the abort without a cancellation being seen here.
            if (cancel.cancelled() != asio::cancellation_type::none || self->stopped_.load()) {
                // Ended by the channel's stop: the read failed only because of it.
                co_return fail(ErrorTag::ChannelStopped);
            }
            // An end of stream is the peer closing the connection and is logged as information,
            // unlike other read failures.
            if (packet.error().io_kind() == IoErrorKind::UnexpectedEof) {
                KLOG_INFO_LIMITED(kLoopTarget, "Inbound connection {} disconnected", address);
            } else {
                KLOG_ERROR_LIMITED(kLoopTarget, "Read error on channel {}: {}", address, packet.error().display());
            }
            KLOG_DEBUG(kLoopTarget, "Channel::receive_loop() stopping channel {}", address);
            co_await self->stop();
            co_return fail(ErrorTag::ChannelStopped);
        }
        {
            // Comes before the delivery, which moves the command away, and ends before the next
            // co_await, so the mutex is not held while the coroutine is suspended.
            std::lock_guard lock(self->info_mutex_);
            self->info_.last_msg = packet->command;
            self->info_.last_status = "recv";
            self->info_.log_traffic("recv", packet->command);
        }
        // The loop reads no further until the message is taken, for at most delivery_wait_. The
        // lease goes along with the payload, so a large one keeps its part of the budget beyond
        // this iteration.
        const Delivery delivery = co_await self->message_subsystem_.notify(
            std::move(packet->command), std::move(packet->payload), self->delivery_wait_, std::move(lease));
        // Subscribers that do not keep up cost the peer its connection; otherwise one of them
        // could hold up the receive loop indefinitely.
        if (delivery == Delivery::Stalled) {
            KLOG_WARN_LIMITED(kLoopTarget, "Messages from [{}] not taken for {}s. Disconnecting from channel.",
                      text::sanitize(address), seconds(self->delivery_wait_));
            co_await self->stop();
            co_return fail(ErrorTag::ChannelStopped);
        }
    }
}

asio::awaitable<void> Channel::handle_stop(ChannelPtr self, Result<> outcome) {
    KLOG_DEBUG(kHandleStopTarget, "START, address={}", self->address_.str());
    // The receive loop has no successful way out, so the error read below is there to be moved.
    if (outcome) {
        invariant_failure("Channel task should never complete without error status");
    }
    // After a stop, the subscriptions have already been given ChannelStopped by stop_sequence(),
    // and this error follows it.
    co_await self->message_subsystem_.trigger_error(std::move(outcome.error()));
    KLOG_DEBUG(kHandleStopTarget, "END, address={}", self->address_.str());
}

std::string Channel::remote_node_id() const {
    std::lock_guard lock(info_mutex_);
    // Copied under the lock, so the caller's string is unaffected by a later set_remote_node_id().
    return info_.remote_node_id;
}

void Channel::set_remote_node_id(std::string node_id) {
    std::lock_guard lock(info_mutex_);
    info_.remote_node_id = std::move(node_id);
}

std::uint32_t Channel::session_type_id() const {
    const auto session = session_.lock();
    // The channel does not keep its session alive; once that is gone the type is reported as 0.
    return session ? session->type_id() : 0;
}

nlohmann::json Channel::get_info() {
    // Both directions update the record, so the report is built under the lock to show one
    // consistent state.
    std::lock_guard lock(info_mutex_);
    return info_.report();
}

}  // namespace korvel::net
