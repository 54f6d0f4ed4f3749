/*
 * A channel joins one transport stream to typed message subscriptions. Sends write straight to the
 * stream under an asynchronous lock, while one receive task reads packets in a loop and passes
 * each to the message subsystem. A failed read or write leads to stop(), whose sequence takes
 * effect once: it sets the stopped flag, tells the stop subscribers, then the message subscribers,
 * and last ends the receive task. make() registers the dispatchers before it returns the channel,
 * and nothing is received until start(). A plain mutex guards the info record that both directions
 * update.
 */
#include "korvel/net/channel.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/invariant.hpp"
#include "korvel/net/packet.hpp"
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

bool channel_log_wanted(const WeakSessionPtr& session) {
    // The weak handle is locked just for this look-up. A session that is gone, or one without
    // settings, turns the channel log off; the answer is taken once, at construction.
    const auto owner = session.lock();
    if (!owner) {
        return false;
    }
    const auto settings = owner->node_settings();
    return settings && settings->channel_log;
}

}  // namespace

Channel::Channel(std::pair<ReadHalf, WriteHalf> halves, Url address, WeakSessionPtr session)
    : info_(channel::ChannelInfo::make(channel_log_wanted(session))),
      reader_(std::move(halves.first), kChannelReadBuffer),
      writer_(std::move(halves.second)),
      stop_subscriber_(system::Subscriber<Error>::make()),
      receive_task_(system::StoppableTask::make()),
      session_(std::move(session)),
      address_(std::move(address)) {}

asio::awaitable<ChannelPtr> Channel::make(TransportStreamPtr stream, Url address, WeakSessionPtr session) {
    ChannelPtr channel(new Channel(split(std::move(stream)), std::move(address), std::move(session)));
    // Done here because a constructor cannot await; a caller therefore gets a channel whose
    // dispatchers are all in place.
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
    // The receive loop and its end handler both hold this pointer, so the channel stays alive
    // while the task runs even if its other owners let go.
    auto self = shared_from_this();
    receive_task_->start(
        main_receive_loop(self), [self](Result<> outcome) { return handle_stop(self, std::move(outcome)); },
        ErrorTag::NetworkServiceStopped, executor);
    KLOG_DEBUG(kStartTarget, "END, address={}", address_.str());
}

void Channel::log_send_start(std::string_view command) const {
    KLOG_DEBUG(kSendTarget, "START, command={}, address={}", text::quoted(command), address_.str());
}

void Channel::log_subscribe_msg(std::string_view phase, std::string_view command) const {
    KLOG_DEBUG(kSubscribeMsgTarget, "{}, command={}, address={}", phase, text::quoted(command), address_.str());
}

asio::awaitable<Result<>> Channel::send_payload(std::string_view command, Bytes payload) {
    Packet packet(std::string(command), std::move(payload));
    {
        // The block ends before the next co_await: a std::mutex must be released by the thread
        // that took it, and a coroutine may resume on another.
        std::lock_guard lock(info_mutex_);
        info_.log_traffic("send", command);
    }
    Result<> result = co_await write_packet(std::move(packet));
    // Whatever went wrong with the write, the caller sees ChannelStopped, and by then the stop has
    // been carried out or another caller has begun it. The cause itself goes to the log.
    if (!result) {
        KLOG_ERROR_LIMITED(kSendTarget, "Channel send error for [{}]: {}", address_.str(), result.error().display());
        co_await stop();
        result = fail(ErrorTag::ChannelStopped);
    }
    KLOG_DEBUG(kSendTarget, "END, command={}, address={}", text::quoted(command), address_.str());
    {
        std::lock_guard lock(info_mutex_);
        info_.last_msg = command;
        info_.last_status = "sent";
    }
    co_return result;
}

asio::awaitable<Result<>> Channel::write_packet(Packet packet) {
    // Held until the whole packet is sent, so that the bytes of two concurrent senders cannot mix.
    // It is released on return, before send_payload() reacts to a failure.
    auto writer = co_await writer_.lock();
    co_return co_await send_packet(*writer, std::move(packet));
}

asio::awaitable<Result<system::Subscription<Error>>> Channel::subscribe_stop() {
    KLOG_DEBUG(kSubscribeStopTarget, "START, address={}", address_.str());
    // The lock makes the check and the subscription one step as seen by stop_sequence(). Either
    // the subscription is there before the flag is set and receives the notification, or the flag
    // is seen and the call fails; a subscriber cannot fall between the two.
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
    // The empty slot cuts the link to the caller's cancellation, while use_awaitable still makes
    // the caller wait for the sequence to end.
    co_await asio::co_spawn(executor, stop_sequence(shared_from_this()),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<void> Channel::stop_sequence(ChannelPtr self) {
    KLOG_DEBUG(kStopTarget, "START, address={}", self->address_.str());
    {
        auto guard = co_await self->stop_lock_.lock();
        // The first caller does the work. A later one returns at once, possibly while the first is
        // still notifying, so its return does not prove that the stop is complete.
        if (self->stopped_.load()) {
            co_return;
        }
        self->stopped_.store(true);
    }
    co_await self->stop_subscriber_->notify(Error(ErrorTag::ChannelStopped));
    // The subscriptions have ChannelStopped before the receive task is told to
    // end, so the end handler's error always comes after it.
    co_await self->message_subsystem_.trigger_error(ErrorTag::ChannelStopped);
    self->receive_task_->stop();
    KLOG_DEBUG(kStopTarget, "END, address={}", self->address_.str());
}

asio::awaitable<Result<>> Channel::main_receive_loop(ChannelPtr self) {
    const std::string& address = self->address_.str();
    KLOG_DEBUG(kLoopTarget, "START, address={}", address);
    // Held for the life of the loop, which makes it the single reader of the stream.
    auto reader = co_await self->reader_.lock();
    for (;;) {
        auto packet = co_await read_packet(*reader);
        if (!packet) {
            const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
            if (cancel.cancelled() != asio::cancellation_type::none) {
                // Ended by the channel's stop: the read failed only because of it.
                co_return fail(ErrorTag::ChannelStopped);
            }
            // A peer that closes the connection is ordinary and is logged as information; other
            // read failures are errors. Both stop the channel.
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
            // Recorded before the hand-over below, which moves the command out of the packet.
            std::lock_guard lock(self->info_mutex_);
            self->info_.last_msg = packet->command;
            self->info_.last_status = "recv";
            self->info_.log_traffic("recv", packet->command);
        }
        // The next packet is not read until this hand-over has finished, so slow delivery holds
        // back the reading.
        co_await self->message_subsystem_.notify(std::move(packet->command), std::move(packet->payload));
    }
}

asio::awaitable<void> Channel::handle_stop(ChannelPtr self, Result<> outcome) {
    KLOG_DEBUG(kHandleStopTarget, "START, address={}", self->address_.str());
    // The receive loop returns nothing but errors, so a success here means that the loop was
    // changed without keeping that rule.
    if (outcome) {
        invariant_failure("Channel task should never complete without error status");
    }
    co_await self->message_subsystem_.trigger_error(std::move(outcome.error()));
    KLOG_DEBUG(kHandleStopTarget, "END, address={}", self->address_.str());
}

std::string Channel::remote_node_id() const {
    // Returns a copy made under the lock; a reference could be overwritten by set_remote_node_id()
    // while the caller reads it.
    std::lock_guard lock(info_mutex_);
    return info_.remote_node_id;
}

void Channel::set_remote_node_id(std::string node_id) {
    std::lock_guard lock(info_mutex_);
    info_.remote_node_id = std::move(node_id);
}

std::uint32_t Channel::session_type_id() const {
    const auto session = session_.lock();
    // A session that is already gone gives 0 instead of an error.
    return session ? session->type_id() : 0;
}

nlohmann::json Channel::get_info() {
    std::lock_guard lock(info_mutex_);
    return info_.report();
}

}  // namespace korvel::net
