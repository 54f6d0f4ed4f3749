#include "korvel/net/session/session.hpp"

#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_version.hpp"
#include "korvel/net/session/stop_subscription.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net";

// Stops the channel when the registration ends without completing: its
// caller cancelled it or dropped it (a time-out around it), so nobody would
// read the channel that it had opened.
class AbandonGuard {
public:
    AbandonGuard(ChannelPtr channel, asio::any_io_executor executor)
        : channel_(std::move(channel)), executor_(std::move(executor)) {}
    AbandonGuard(const AbandonGuard&) = delete;
    AbandonGuard& operator=(const AbandonGuard&) = delete;
    // A destructor cannot wait: the stop runs as a task of its own.
    ~AbandonGuard() {
        if (channel_) {
            system::TaskHandle::spawn(executor_, stop(std::move(channel_)));
        }
    }

    // The registration completed; what happens to the channel is decided.
    void release() { channel_.reset(); }

private:
    static asio::awaitable<void> stop(ChannelPtr channel) { co_await channel->stop(); }

    ChannelPtr channel_;
    asio::any_io_executor executor_;
};

}  // namespace

SettingsPtr Session::node_settings() const {
    const auto node = p2p();
    return node ? node->settings() : nullptr;
}

ChannelOptions Session::channel_options() const {
    const auto node = p2p();
    return node ? node->channel_options() : ChannelOptions{};
}

asio::awaitable<Result<>> Session::register_channel(ChannelPtr channel, system::ExecutorPtr executor,
                                                    std::optional<Url> hosts_addr) {
    KLOG_DEBUG(kTarget, "Session::register_channel() [START]");
    const auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    AbandonGuard guard(channel, executor->get_executor());

    // Building fails only on a channel that has already stopped.
    auto protocols = co_await node->protocol_registry().attach(type_id(), channel, node);
    if (!protocols) {
        co_await channel->stop();
        guard.release();
        co_return fail(protocols.error());
    }
    Url refused_addr = hosts_addr.value_or(channel->address());
    auto protocol_version =
        co_await ProtocolVersion::make(channel, node->settings(), node->hosts(), std::move(refused_addr));
    if (!protocol_version) {
        co_await channel->stop();
        guard.release();
        co_return fail(protocol_version.error());
    }
    // Only now: every subscription of the protocols and of the handshake
    // exists before the first packet is read, so no early message is lost.
    channel->start(executor);

    auto handshake = co_await perform_handshake_protocols(std::move(*protocol_version), channel, executor);
    if (!handshake) {
        co_await channel->stop();
        guard.release();
        co_return handshake;
    }

    KLOG_DEBUG(kTarget, "Session handshake complete. Activating remaining protocols");
    for (const auto& protocol : *protocols) {
        auto started = co_await protocol->start(executor);
        if (!started) {
            guard.release();
            co_return started;
        }
    }
    guard.release();
    KLOG_DEBUG(kTarget, "Session::register_channel() [END]");
    co_return Result<>{};
}

asio::awaitable<Result<>> Session::perform_handshake_protocols(ProtocolVersionPtr protocol_version,
                                                               ChannelPtr channel,
                                                               system::ExecutorPtr executor) {
    auto handshake = co_await protocol_version->run(executor);
    protocol_version.reset();
    if (!handshake) {
        co_return handshake;
    }
    const auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    co_await node->store(channel);
    system::TaskHandle::spawn(executor->get_executor(), remove_sub_on_stop(node, std::move(channel)));
    co_return Result<>{};
}

asio::awaitable<void> remove_sub_on_stop(P2pPtr p2p, ChannelPtr channel) {
    KLOG_DEBUG(kTarget, "remove_sub_on_stop() [START]");
    auto stop = co_await StopSubscription::make(channel);
    if (stop) {
        co_await stop->wait();
    }
    KLOG_DEBUG(kTarget, "remove_sub_on_stop(): received stop event. Removing channel {}", channel->address().str());
    co_await p2p->remove(channel);
    KLOG_DEBUG(kTarget, "remove_sub_on_stop() [END]");
}

}  // namespace korvel::net
