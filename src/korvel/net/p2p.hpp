// The node: owns the settings, the hosts store, the protocol registry, the
// connected channels, the URLs being dialled and the sessions, and sends to
// every peer through its broadcasts. Sessions hold it only weakly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/hosts/hosts.hpp"
#include "korvel/net/hosts/hosts_resolver.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/channel/outgoing_packet.hpp"
#include "korvel/net/protocol/protocol_registry.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class ManualSession;
class InboundSession;
class OutboundSession;
using ManualSessionPtr = std::shared_ptr<ManualSession>;
using InboundSessionPtr = std::shared_ptr<InboundSession>;
using OutboundSessionPtr = std::shared_ptr<OutboundSession>;

enum class P2pState : std::uint8_t { Open, Start, Started, Run };
// "open", "start", "started", "run".
std::string_view to_string(P2pState state);

// What a node uses that tests replace.
struct P2pOptions {
    // Answers the hosts filters' look-ups.
    Resolver resolver = system_resolver();
    // The time-outs and queue bounds of the node's channels; a large-payload
    // budget left empty is made with kLargePayloadBudget bytes.
    ChannelOptions channel;
};

class P2p : public std::enable_shared_from_this<P2p> {
public:
    using ChannelMap = std::map<Url, ChannelPtr>;

    // Creates the node with its sessions and registers the default protocols.
    static asio::awaitable<P2pPtr> make(Settings settings, P2pOptions options = {});

    // Bootstraps the hosts store from the seeds; never fails.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor);
    // Starts the sessions and waits for `stop`; fails only when the inbound
    // session cannot set up its listeners.
    asio::awaitable<Result<>> run(system::ExecutorPtr executor);
    // Ends the wait in `run`; stops nothing itself.
    asio::awaitable<void> stop();

    // Keys the channel by its address, replacing (not stopping) an older
    // channel stored there, then tells the channel subscribers.
    asio::awaitable<void> store(ChannelPtr channel);
    // Removes the entry of the channel's address only while it holds this very
    // channel: an old channel's stop never removes a newer one stored there.
    asio::awaitable<void> remove(ChannelPtr channel);
    asio::awaitable<bool> exists(Url url);

    // True when the URL was not pending yet.
    asio::awaitable<bool> add_pending(Url url);
    asio::awaitable<void> remove_pending(Url url);

    // True (and nothing changes) when discovery already runs.
    asio::awaitable<bool> start_discovery();
    asio::awaitable<void> stop_discovery();

    // A connected channel picked uniformly at random, never a seed's.
    asio::awaitable<ChannelPtr> random_channel();

    // Encodes the message once and queues it on every connected channel,
    // charged to `source`: the node's own, or the channel whose message this
    // one passes on or answers (Channel::source). It never waits on a peer: a
    // channel whose outgoing queue, or the source's share of it, is full
    // misses this message (logged as a failed send) and is cut off by its
    // writer if its peer keeps taking nothing. Always succeeds.
    template <Message M>
    asio::awaitable<Result<>> broadcast(M message, PacketSource source = kLocalSource) {
        co_await broadcast_to(encode_packet(message), {}, source, kBroadcastTexts);
        co_return Result<>{};
    }
    // As `broadcast`, skipping the channels whose address is listed.
    template <Message M>
    asio::awaitable<Result<>> broadcast_with_exclude(M message, std::vector<Url> exclude,
                                                     PacketSource source = kLocalSource) {
        co_await broadcast_to(encode_packet(message), std::move(exclude), source, kExcludeTexts);
        co_return Result<>{};
    }

    // One channel's part of a broadcast of the node's own packet, for a caller
    // that paces the packets per channel: never waits, and logs a refusal as
    // `broadcast` does. Whether the channel queued it.
    bool offer_own(const ChannelPtr& channel, const OutgoingPacketPtr& packet);

    // The node's information report: "external_addr", the manual, inbound and
    // outbound sessions' reports and "state". Never fails.
    asio::awaitable<nlohmann::json> get_info();

    SettingsPtr settings() const { return settings_; }
    const ChannelOptions& channel_options() const { return channel_options_; }
    HostsPtr hosts() const { return hosts_; }
    ProtocolRegistry& protocol_registry() { return protocol_registry_; }
    system::AsyncLocked<ChannelMap>& channels() { return channels_; }
    asio::awaitable<P2pState> state();

    asio::awaitable<ManualSessionPtr> session_manual();
    asio::awaitable<InboundSessionPtr> session_inbound();
    asio::awaitable<OutboundSessionPtr> session_outbound();

    asio::awaitable<system::Subscription<std::monostate>> subscribe_stop();
    asio::awaitable<system::Subscription<Result<ChannelPtr>>> subscribe_channel();

private:
    struct BroadcastTexts {
        const char* target;
        const char* prefix;
    };
    static constexpr BroadcastTexts kBroadcastTexts{"net::p2p::broadcast()", "P2P::broadcast"};
    static constexpr BroadcastTexts kExcludeTexts{"net::p2p::broadcast_with_exclude()",
                                                  "P2P::broadcast_with_exclude"};

    P2p(Settings settings, P2pOptions options);

    asio::awaitable<void> broadcast_to(OutgoingPacketPtr packet, std::vector<Url> exclude, PacketSource source,
                                       BroadcastTexts texts);
    static bool offer_logged(const ChannelPtr& channel, const OutgoingPacketPtr& packet, PacketSource source,
                             BroadcastTexts texts);
    asio::awaitable<void> set_state(P2pState state);

    system::AsyncLocked<std::unordered_set<Url>> pending_;
    system::AsyncLocked<ChannelMap> channels_;
    system::SubscriberPtr<Result<ChannelPtr>> channel_subscriber_;
    system::SubscriberPtr<std::monostate> stop_subscriber_;
    HostsPtr hosts_;
    ProtocolRegistry protocol_registry_;
    system::AsyncLocked<ManualSessionPtr> session_manual_;
    system::AsyncLocked<InboundSessionPtr> session_inbound_;
    system::AsyncLocked<OutboundSessionPtr> session_outbound_;
    system::AsyncLocked<P2pState> state_{P2pState::Open};
    SettingsPtr settings_;
    system::AsyncLocked<bool> discovery_{false};
    const ChannelOptions channel_options_;
};

}  // namespace korvel::net
