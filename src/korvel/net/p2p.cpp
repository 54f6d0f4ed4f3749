#include "korvel/net/p2p.hpp"

#include <algorithm>
#include <random>

#include "korvel/log/log.hpp"
#include "korvel/net/protocol/mod/register_default_protocols.hpp"
#include "korvel/net/session/inbound_session.hpp"
#include "korvel/net/session/manual_session.hpp"
#include "korvel/net/session/outbound_session.hpp"
#include "korvel/net/session/seedsync_session.hpp"
#include "korvel/net/hosts/thread_rng.hpp"

namespace korvel::net {
namespace {

constexpr const char* kStartTarget = "net::p2p::start()";
constexpr const char* kRunTarget = "net::p2p::run()";

// Every channel of the node draws on one large-payload budget.
ChannelOptions with_budget(ChannelOptions options) {
    if (!options.large_payloads) {
        options.large_payloads = std::make_shared<const system::ByteBudget>(kLargePayloadBudget);
    }
    return options;
}

}  // namespace

std::string_view to_string(P2pState state) {
    switch (state) {
        case P2pState::Open:
            return "open";
        case P2pState::Start:
            return "start";
        case P2pState::Started:
            return "started";
        case P2pState::Run:
            return "run";
    }
    return "open";
}

// `settings` is still whole when hosts_ is built: members initialise in
// declaration order and settings_ comes later.
P2p::P2p(Settings settings, P2pOptions options)
    : channel_subscriber_(system::Subscriber<Result<ChannelPtr>>::make()),
      stop_subscriber_(system::Subscriber<std::monostate>::make()),
      hosts_(Hosts::make(settings.localnet, std::move(options.resolver))),
      settings_(std::make_shared<Settings>(std::move(settings))),
      channel_options_(with_budget(std::move(options.channel))) {}

asio::awaitable<P2pPtr> P2p::make(Settings settings, P2pOptions options) {
    P2pPtr p2p(new P2p(std::move(settings), std::move(options)));
    *co_await p2p->session_manual_.lock() = ManualSession::make(p2p);
    *co_await p2p->session_inbound_.lock() = InboundSession::make(p2p);
    *co_await p2p->session_outbound_.lock() = OutboundSession::make(p2p);
    co_await register_default_protocols(p2p);
    co_return p2p;
}

asio::awaitable<Result<>> P2p::start(system::ExecutorPtr executor) {
    KLOG_DEBUG(kStartTarget, "P2p::start() [BEGIN]");
    co_await set_state(P2pState::Start);
    auto seed_sync = SeedSyncSession::make(weak_from_this());
    (void)co_await seed_sync->start(executor);
    co_await set_state(P2pState::Started);
    KLOG_DEBUG(kStartTarget, "P2p::start() [END]");
    co_return Result<>{};
}

asio::awaitable<Result<>> P2p::run(system::ExecutorPtr executor) {
    // Subscribed first, so that a stop during the sessions' start-up is not lost.
    auto stop_sub = co_await subscribe_stop();
    KLOG_DEBUG(kRunTarget, "P2p::run() [BEGIN]");
    co_await set_state(P2pState::Run);

    auto manual = co_await session_manual();
    for (const auto& peer : settings_->peers) co_await manual->connect(peer, executor);

    auto inbound = co_await session_inbound();
    if (auto started = co_await inbound->start(executor); !started) {
        co_await stop_sub.unsubscribe();
        co_return started;
    }
    auto outbound = co_await session_outbound();
    co_await outbound->start(executor);

    (void)co_await stop_sub.receive();
    co_await stop_sub.unsubscribe();

    co_await manual->stop();
    co_await inbound->stop();
    co_await outbound->stop();
    KLOG_DEBUG(kRunTarget, "P2p::run() [END]");
    co_return Result<>{};
}

asio::awaitable<void> P2p::stop() { co_await stop_subscriber_->notify(std::monostate{}); }

asio::awaitable<void> P2p::store(ChannelPtr channel) {
    {
        auto map = co_await channels_.lock();
        map->insert_or_assign(channel->address(), channel);
    }
    co_await channel_subscriber_->notify(Result<ChannelPtr>(std::move(channel)));
}

asio::awaitable<void> P2p::remove(ChannelPtr channel) {
    auto map = co_await channels_.lock();
    const auto it = map->find(channel->address());
    if (it != map->end() && it->second == channel) map->erase(it);
}

asio::awaitable<bool> P2p::exists(Url url) {
    auto map = co_await channels_.lock();
    co_return map->contains(url);
}

asio::awaitable<bool> P2p::add_pending(Url url) {
    auto pending = co_await pending_.lock();
    co_return pending->insert(std::move(url)).second;
}

asio::awaitable<void> P2p::remove_pending(Url url) {
    auto pending = co_await pending_.lock();
    pending->erase(url);
}

asio::awaitable<bool> P2p::start_discovery() {
    auto discovery = co_await discovery_.lock();
    if (*discovery) co_return true;
    *discovery = true;
    co_return false;
}

asio::awaitable<void> P2p::stop_discovery() { *co_await discovery_.lock() = false; }

asio::awaitable<ChannelPtr> P2p::random_channel() {
    ChannelMap copy = *co_await channels_.lock();
    const auto& seeds = settings_->seeds;
    std::erase_if(copy, [&](const auto& entry) {
        return std::find(seeds.begin(), seeds.end(), entry.first) != seeds.end();
    });
    if (copy.empty()) co_return nullptr;
    ThreadRng rng;
    std::uniform_int_distribution<std::size_t> pick(0, copy.size() - 1);
    co_return std::next(copy.begin(), static_cast<std::ptrdiff_t>(pick(rng)))->second;
}

asio::awaitable<void> P2p::broadcast_to(OutgoingPacketPtr packet, std::vector<Url> exclude, PacketSource source,
                                        BroadcastTexts texts) {
    // A snapshot: the map stays free for store and remove while the packet is queued.
    std::vector<ChannelPtr> targets;
    {
        auto map = co_await channels_.lock();
        for (const auto& [url, channel] : *map) {
            if (std::find(exclude.begin(), exclude.end(), channel->address()) == exclude.end()) {
                targets.push_back(channel);
            }
        }
    }
    if (targets.empty()) {
        KLOG_ERROR_LIMITED(texts.target, "{}: No connected channels found", texts.prefix);
        co_return;
    }
    for (const auto& channel : targets) (void)offer_logged(channel, packet, source, texts);
}

bool P2p::offer_logged(const ChannelPtr& channel, const OutgoingPacketPtr& packet, PacketSource source,
                       BroadcastTexts texts) {
    auto queued = channel->offer(packet, source);
    if (!queued) {
        KLOG_ERROR_LIMITED(texts.target, "{}: Broadcasting message to {} failed: {}", texts.prefix,
                           channel->address().str(), queued.error().display());
    }
    return queued.has_value();
}

bool P2p::offer_own(const ChannelPtr& channel, const OutgoingPacketPtr& packet) {
    return offer_logged(channel, packet, kLocalSource, kBroadcastTexts);
}

asio::awaitable<P2pState> P2p::state() { co_return *co_await state_.lock(); }

asio::awaitable<void> P2p::set_state(P2pState state) { *co_await state_.lock() = state; }

asio::awaitable<ManualSessionPtr> P2p::session_manual() { co_return *co_await session_manual_.lock(); }

asio::awaitable<InboundSessionPtr> P2p::session_inbound() {
    co_return *co_await session_inbound_.lock();
}

asio::awaitable<OutboundSessionPtr> P2p::session_outbound() {
    co_return *co_await session_outbound_.lock();
}

asio::awaitable<system::Subscription<std::monostate>> P2p::subscribe_stop() {
    co_return co_await stop_subscriber_->subscribe();
}

asio::awaitable<system::Subscription<Result<ChannelPtr>>> P2p::subscribe_channel() {
    co_return co_await channel_subscriber_->subscribe();
}

}  // namespace korvel::net
