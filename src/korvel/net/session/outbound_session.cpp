/*
 * Fills a fixed number of slots with connections to known hosts, one endless loop task per slot. A
 * pass runs from load_address(), which claims a free address by marking it pending, through
 * connect_address(), which dials, registers and waits until the channel stops, back to
 * try_connect(), which releases the claim. The loop then resets the slot and pauses. When no
 * address is free, load_address() may ask a connected peer for more and looks again later. The
 * slots share the node's pending marks, which keep two of them off one address, and slot_info_,
 * from which get_info() reports.
 */
#include "korvel/net/session/outbound_session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/connector.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/session/retry_pause.hpp"
#include "korvel/net/session/stop_subscription.hpp"
#include "korvel/net/hosts/thread_rng.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::outbound_session";

asio::awaitable<void> ignore_outcome(Result<>) { co_return; }

bool contains(const std::vector<Url>& urls, const Url& url) {
    return std::find(urls.begin(), urls.end(), url) != urls.end();
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state is not handled; the last
// return covers values outside the enum. The views point to string literals and stay valid for the
// whole run.
std::string_view to_string(OutboundState state) {
    switch (state) {
        case OutboundState::Open: return "open";
        case OutboundState::Pending: return "pending";
        case OutboundState::Connected: return "connected";
    }
    return "open";
}

OutboundSession::OutboundSession(std::weak_ptr<P2p> p2p)
    : p2p_(std::move(p2p)), channel_subscriber_(system::Subscriber<Result<ChannelPtr>>::make()) {}

OutboundSessionPtr OutboundSession::make(std::weak_ptr<P2p> p2p) {
    return OutboundSessionPtr(new OutboundSession(std::move(p2p)));
}

std::uint32_t OutboundSession::type_id() const { return SESSION_KIND_OUTBOUND; }

OutboundSessionPtr OutboundSession::self() {
    return std::static_pointer_cast<OutboundSession>(shared_from_this());
}

asio::awaitable<Result<>> OutboundSession::start(system::ExecutorPtr executor) {
    const auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    const std::uint32_t count = node->settings()->outbound_connections;
    KLOG_INFO(kTarget, "Starting {} outbound connection slots.", count);
    // Held until the last task is stored, so a stop() that arrives during the start waits and then
    // reaches all of them.
    auto tasks = co_await connect_slots_.lock();
    {
        auto infos = co_await slot_info_.lock();
        // The entries must exist before any loop runs, because set_slot() writes by slot number
        // and does not grow the vector.
        infos->resize(count);
    }
    for (std::uint32_t slot = 0; slot < count; ++slot) {
        auto task = system::StoppableTask::make();
        task->start(channel_connect_loop(self(), slot, executor), ignore_outcome, ErrorTag::NetworkServiceStopped,
                    executor);
        tasks->push_back(std::move(task));
    }
    co_return Result<>{};
}

asio::awaitable<void> OutboundSession::stop() {
    auto tasks = co_await connect_slots_.lock();
    for (const auto& task : *tasks) {
        task->stop();
    }
}

asio::awaitable<Result<>> OutboundSession::channel_connect_loop(OutboundSessionPtr self, std::uint32_t slot,
                                                                system::ExecutorPtr executor) {
    const auto settings = self->node_settings();
    if (!settings) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    Connector connector(settings, WeakSessionPtr(self));
    // Nothing inside this loop leaves it: a failed pass is logged and repeated after the pause,
    // and the slot ends when its task is stopped.
    for (;;) {
        // Success means that a channel was connected and has stopped since; a pass that never got
        // a registered channel returns an error.
        const auto pass = co_await self->try_connect(slot, executor, connector, settings->outbound_transports);
        // Whatever ended the pass, the slot now waits and holds nothing: its
        // channel, if it had one, has stopped.
        co_await self->set_slot(slot, OutboundInfo());
        if (pass) {
            KLOG_INFO(kTarget, "#{} slot disconnected", slot);
        } else {
            KLOG_ERROR(kTarget, "#{} slot connection failed: {}", slot, pass.error().display());
        }
        co_await retry_pause(settings->outbound_retry_seconds);
    }
}

asio::awaitable<Result<>> OutboundSession::try_connect(std::uint32_t slot, const system::ExecutorPtr& executor,
                                                       Connector& connector,
                                                       const std::vector<TransportName>& outbound_transports) {
    // On success the address is already marked pending, and this method owns that mark. On failure
    // it has no address to release.
    auto loaded = co_await load_address(slot);
    if (!loaded) {
        co_return fail(loaded.error());
    }
    const Url addr = std::move(*loaded);
    // Pending for the whole pass, the connection included: the channel's own
    // address may be another form of this one ("tls://x" is dialled as
    // "tcp+tls://x"), which the node's channel map would not match.
    auto outcome = co_await connect_address(slot, addr, executor, connector, outbound_transports);
    if (const auto node = p2p()) {
        co_await node->remove_pending(addr);
    }
    co_return outcome;
}

asio::awaitable<Result<>> OutboundSession::connect_address(std::uint32_t slot, const Url& addr,
                                                           const system::ExecutorPtr& executor, Connector& connector,
                                                           const std::vector<TransportName>& outbound_transports) {
    // Not held while the channel runs: a slot never keeps its node alive.
    auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }

    KLOG_INFO(kTarget, "#{} processing outbound [{}]", slot, addr.str());
    OutboundInfo pending{addr, nullptr, OutboundState::Pending};
    co_await set_slot(slot, std::move(pending));

    auto name = TransportName::try_from(addr);
    if (!name) {
        // No pass could ever dial it.
        co_await node->hosts()->remove(addr);
        co_return fail(name.error());
    }
    std::vector<TransportName> transports;
    // An accepted transport is used alone; only an address of another transport is tried over the
    // accepted ones, in their configured order.
    if (std::find(outbound_transports.begin(), outbound_transports.end(), *name) != outbound_transports.end()) {
        transports.push_back(std::move(*name));
    } else {
        KLOG_WARN(kTarget, "#{} address {} transport is not in accepted outbound transports, will try with: {}", slot,
                  addr.str(), debug(outbound_transports));
        transports = outbound_transports;
    }

    for (const auto& transport : transports) {
        // A fresh copy per transport, so that `addr` keeps its original form for the hosts list,
        // the slot record and the pending mark.
        Url url = addr;
        if (!url.set_scheme(transport.to_scheme())) {
            co_return fail(Error::infallible());
        }
        KLOG_INFO(kTarget, "#{} connecting to outbound [{}]", slot, url.str());
        auto channel = co_await connector.connect(url);
        if (!channel) {
            KLOG_ERROR(kTarget, "Unable to connect to outbound [{}]: {}", url.str(), channel.error().display());
            continue;
        }
        KLOG_INFO(kTarget, "#{} connected to outbound [{}]", slot, url.str());
        // Subscribed before registration, so that a channel that stops during it still ends the
        // wait further down.
        auto stop = co_await StopSubscription::make(*channel);
        if (!stop) {
            continue;
        }
        auto registered = co_await register_channel(*channel, executor, addr);
        // Unlike a failed dial, a failed registration ends the pass without trying the other
        // transports, and the address stays in the hosts list.
        if (!registered) {
            co_return registered;
        }
        // The slot takes its own copy of the pointer first, because the notification after it
        // moves `channel` away.
        OutboundInfo connected{addr, *channel, OutboundState::Connected};
        co_await set_slot(slot, std::move(connected));
        co_await notify_channel(std::move(channel));
        node.reset();
        co_await stop->wait();
        co_return Result<>{};
    }

    // No transport led to a registered channel, so the address is dropped and later passes no
    // longer draw it from the list unless it is added again. `node` is still set here: the path
    // that resets it has already returned.
    co_await node->hosts()->remove(addr);
    Result<ChannelPtr> failed = fail(ErrorTag::ConnectFailed);
    co_await notify_channel(std::move(failed));
    co_return fail(ErrorTag::ConnectFailed);
}

asio::awaitable<Result<Url>> OutboundSession::load_address(std::uint32_t slot) {
    for (;;) {
        const auto node = p2p();
        if (!node) {
            co_return fail(ErrorTag::NetworkServiceStopped);
        }
        const auto settings = node->settings();
        auto addrs = co_await node->hosts()->load_all();
        ThreadRng rng;
        // Shuffled on each round, so that the slots do not all work through the hosts in the same
        // order and a pass does not keep starting with the same address.
        std::shuffle(addrs.begin(), addrs.end(), rng);
        for (auto& url : addrs) {
            // In this order: an own external address passes add_pending and
            // stays pending, which keeps it out of every later pass.
            const bool connected = co_await node->exists(url);
            // Configured peers are left to the manual session, which dials them itself.
            if (connected || contains(settings->peers, url)) {
                continue;
            }
            // add_pending() is both the test and the claim. If two slots reach the same address,
            // the first gets true and keeps it, the second gets false and goes on to the next one.
            const bool taken = !co_await node->add_pending(url);
            if (taken || contains(settings->external_addr, url)) {
                continue;
            }
            co_return std::move(url);
        }
        if (settings->peer_discovery) {
            KLOG_DEBUG(kTarget, "#{} No available address found, entering peer discovery mode.", slot);
            // Discovery only sends a request and does not wait for the answer. New addresses are
            // seen when the next round loads the hosts again, after the pause.
            auto discovered = co_await peer_discovery(slot);
            if (!discovered) {
                co_return fail(discovered.error());
            }
        }
        KLOG_DEBUG(kTarget, "Retrying connect slot #{}", slot);
        co_await retry_pause(settings->outbound_retry_seconds);
    }
}

asio::awaitable<Result<>> OutboundSession::peer_discovery(std::uint32_t slot) {
    const auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    // True means that discovery was already on, started elsewhere. This slot then leaves without
    // calling stop_discovery(), which is up to whoever started it.
    const bool running = co_await node->start_discovery();
    if (running) {
        KLOG_DEBUG(kTarget, "#{} P2P already on discovery mode.", slot);
        co_return Result<>{};
    }
    KLOG_DEBUG(kTarget, "#{} Discovery mode started.", slot);
    // Starts as success, so having no peer to ask is not an error and the caller simply pauses and
    // tries again.
    Result<> outcome;
    const auto channel = co_await node->random_channel();
    if (channel) {
        KLOG_DEBUG(kTarget, "#{} Asking peer: {}", slot, channel->address().str());
        outcome = co_await channel->send(GetAddrsMessage{});
    } else {
        KLOG_DEBUG(kTarget, "#{} No peers found.", slot);
    }
    // Comes before the check of the outcome, so that a failed send does not leave discovery mode
    // on and turn the other slots away.
    co_await node->stop_discovery();
    if (!outcome) {
        co_return outcome;
    }
    KLOG_DEBUG(kTarget, "#{} Discovery mode ended.", slot);
    co_return Result<>{};
}

// Replaces the whole entry, which also lets go of the channel pointer the old one held. A slot
// number beyond the size set by start() throws.
asio::awaitable<void> OutboundSession::set_slot(std::uint32_t slot, OutboundInfo info) {
    auto slots = co_await slot_info_.lock();
    slots->at(slot) = std::move(info);
}

asio::awaitable<void> OutboundSession::notify_channel(Result<ChannelPtr> outcome) {
    bool wanted = false;
    {
        // Only the copy of the flag is made under the lock; the notification is awaited after its
        // release.
        auto flag = co_await notify_.lock();
        wanted = *flag;
    }
    if (wanted) {
        co_await channel_subscriber_->notify(std::move(outcome));
    }
}

asio::awaitable<nlohmann::json> OutboundSession::get_info() {
    auto slots = nlohmann::json::array();
    {
        // The lock covers the slots only and is released before the hosts are loaded, so the two
        // halves of the report may come from slightly different moments.
        auto infos = co_await slot_info_.lock();
        for (const auto& info : *infos) {
            slots.push_back({
                {"addr", info.addr ? nlohmann::json(info.addr->str()) : nlohmann::json(nullptr)},
                {"channel", info.channel ? info.channel->get_info() : nlohmann::json(nullptr)},
                {"state", to_string(info.state)},
            });
        }
    }
    // Stays an empty array when the node is gone, so the report keeps its shape.
    auto hosts = nlohmann::json::array();
    if (const auto node = p2p()) {
        const auto stored = co_await node->hosts()->load_all();
        for (const auto& url : stored) {
            hosts.push_back(url.str());
        }
    }
    co_return nlohmann::json{{"hosts", std::move(hosts)}, {"slots", std::move(slots)}};
}

}  // namespace korvel::net
