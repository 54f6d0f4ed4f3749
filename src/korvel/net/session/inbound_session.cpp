/*
 * Accepts peers on the configured listen URLs and keeps a report of who is connected. start()
 * builds an acceptor, a map in connected_ and a loop task per URL, tied together by the URL's
 * position in the setting. Accepted channels pass through a subscription into channel_sub_loop,
 * which asks admit() for a place and hands channel and place to a separate setup_channel task.
 * That task registers the channel, lists it, waits for it to stop, and gives the place back when
 * it ends. stop() ends acceptors and loops, not the set-up tasks.
 */
#include "korvel/net/session/inbound_session.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/acceptor.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/session/stop_subscription.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::inbound_session";

// Drops the result of a listener loop, so an error that ends channel_sub_loop is not reported from
// here.
asio::awaitable<void> ignore_outcome(Result<>) { co_return; }

}  // namespace

InboundSessionPtr InboundSession::make(std::weak_ptr<P2p> p2p) {
    return InboundSessionPtr(new InboundSession(std::move(p2p)));
}

std::uint32_t InboundSession::type_id() const { return SESSION_KIND_INBOUND; }

// shared_from_this() needs an existing shared_ptr owner, which make() provides, so this must not
// be called from the constructor.
InboundSessionPtr InboundSession::self() { return std::static_pointer_cast<InboundSession>(shared_from_this()); }

asio::awaitable<Result<>> InboundSession::start(system::ExecutorPtr executor) {
    const auto node = p2p();
    if (!node) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    const auto settings = node->settings();
    if (settings->inbound.empty()) {
        KLOG_INFO(kTarget, "Not configured for accepting incoming connections.");
        co_return Result<>{};
    }
    auto tasks = co_await accept_tasks_.lock();
    for (std::size_t index = 0; index < settings->inbound.size(); ++index) {
        // Each success adds exactly one map and one task, so the second URL uses index 1 in both
        // the setting and connected_. Going on past a failed listener instead of returning would
        // shift the maps of the later ones.
        auto subscription = co_await start_accept_session(index, settings->inbound[index], executor);
        if (!subscription) {
            co_return fail(subscription.error());
        }
        // The map exists before the loop can hand it any channel.
        {
            auto maps = co_await connected_.lock();
            maps->emplace_back();
        }
        auto task = system::StoppableTask::make();
        task->start(channel_sub_loop(self(), index, std::move(*subscription), executor), ignore_outcome,
                    ErrorTag::NetworkServiceStopped, executor);
        tasks->push_back(std::move(task));
    }
    co_return Result<>{};
}

asio::awaitable<Result<system::Subscription<InboundSession::ChannelResult>>> InboundSession::start_accept_session(
    std::size_t index, Url accept_url, system::ExecutorPtr executor) {
    KLOG_INFO(kTarget, "#{} starting inbound session on {}", index, accept_url.str());
    auto acceptor = Acceptor::make();
    // The session owns the acceptor through acceptors_, so the acceptor gets a weak pointer; a
    // strong one would keep both alive in a cycle.
    acceptor->set_session(weak_from_this());
    auto subscription = co_await acceptor->subscribe();
    auto started = co_await acceptor->start(accept_url, executor);
    {
        // Stored whether or not the listener started, so stop() reaches it in both cases.
        auto acceptors = co_await acceptors_.lock();
        acceptors->push_back(acceptor);
    }
    if (!started) {
        KLOG_ERROR(kTarget, "#{} error starting listener: {}", index, started.error().display());
        co_await subscription.unsubscribe();
        co_return fail(started.error());
    }
    co_return subscription;
}

asio::awaitable<Result<>> InboundSession::channel_sub_loop(InboundSessionPtr self, std::size_t index,
                                                           system::Subscription<ChannelResult> subscription,
                                                           system::ExecutorPtr executor) {
    // The per-address limit is dropped only when the listen URL is recognised as Tor. If the node
    // is gone or the URL names no known transport, the stricter choice stays: both limits count.
    bool per_address = true;
    if (const auto node = self->p2p()) {
        const auto name = TransportName::try_from(node->settings()->inbound.at(index));
        per_address = !name || name->kind() != TransportName::Kind::Tor;
    }
    for (;;) {
        auto next = co_await subscription.receive();
        // Two layers of result: the outer one is the subscription's own failure, the inner one an
        // error the acceptor published. Either ends the loop, so this listener hands over no more
        // channels.
        if (!next) {
            co_return fail(next.error());
        }
        if (!*next) {
            co_await subscription.unsubscribe();
            co_return fail(next->error());
        }
        ChannelPtr channel = std::move(**next);
        auto place = self->admit(index, channel, per_address);
        if (!place) {
            // Not started, and this was the only handle: the connection closes now.
            continue;
        }
        // Each channel is set up in a task of its own: a slow handshake holds
        // up nobody else.
        system::TaskHandle::spawn(executor->get_executor(),
                                  setup_channel(self, index, std::move(channel), std::move(*place), executor));
    }
}

std::optional<InboundAdmission::Place> InboundSession::admit(std::size_t index, const ChannelPtr& channel,
                                                             bool per_address) {
    const Url address = channel->address();
    std::optional<std::string> ip;
    if (per_address) ip = std::string(address.host().value_or(""));
    auto place = admission_.admit(ip);
    if (place) return std::move(*place);
    if (place.error() == InboundAdmission::Refusal::Total) {
        KLOG_DEBUG(kTarget, "#{} closing inbound [{}]: {} inbound peers are connected already", index,
                   address.str(), admission_.limits().total);
    } else {
        KLOG_DEBUG(kTarget, "#{} closing inbound [{}]: {} inbound peers from its address are connected already",
                   index, address.str(), admission_.limits().per_address);
    }
    return std::nullopt;
}

// The place is never read. It lives in the coroutine frame and is destroyed with it, so it is
// given back however the task ends, by an exception as well.
asio::awaitable<void> InboundSession::setup_channel(InboundSessionPtr self, std::size_t index, ChannelPtr channel,
                                                    [[maybe_unused]] InboundAdmission::Place place,
                                                    system::ExecutorPtr executor) {
    KLOG_INFO_LIMITED(kTarget, "#{} connected inbound [{}]", index, channel->address().str());
    const auto registered = co_await self->register_channel(channel, std::move(executor));
    if (registered) {
        co_await self->manage_channel_for_get_info(index, std::move(channel));
        co_return;
    }
    // A failed handshake has stopped the channel; a protocol that failed to
    // start has left it running, and the place stays taken until it stops.
    auto stop = co_await StopSubscription::make(channel);
    if (stop) {
        co_await stop->wait();
    }
}

asio::awaitable<void> InboundSession::manage_channel_for_get_info(std::size_t index, ChannelPtr channel) {
    const Url address = channel->address();
    {
        auto maps = co_await connected_.lock();
        maps->at(index).insert_or_assign(address, InboundInfo{channel});
    }
    // Without a subscription there is nothing to wait for, and the entry just added is removed
    // straight away.
    auto stop = co_await StopSubscription::make(channel);
    if (stop) {
        co_await stop->wait();
    }
    auto maps = co_await connected_.lock();
    auto& map = maps->at(index);
    // A second channel with the same peer URL replaces the entry of the first. If A is listed,
    // then B, and A stops first, the lookup finds B, which is not A, and B stays in the report.
    if (const auto it = map.find(address); it != map.end() && it->second.channel == channel) {
        map.erase(it);
    }
}

asio::awaitable<void> InboundSession::stop() {
    // Acceptors go first, so that no listener is still taking connections when the loop that would
    // receive them is stopped.
    auto acceptors = co_await acceptors_.lock();
    for (const auto& acceptor : *acceptors) {
        acceptor->stop();
    }
    auto tasks = co_await accept_tasks_.lock();
    for (const auto& task : *tasks) {
        task->stop();
    }
}

asio::awaitable<nlohmann::json> InboundSession::get_info() {
    // Created as an object so that a report without peers shows {} and not null, which is what a
    // default json value would give.
    auto connected = nlohmann::json::object();
    const auto node = p2p();
    if (!node) {
        co_return nlohmann::json{{"connected", std::move(connected)}};
    }
    const auto settings = node->settings();
    for (std::size_t index = 0; index < settings->inbound.size(); ++index) {
        auto maps = co_await connected_.lock();
        // start() adds the maps one by one, so a report taken before or during it, or after it
        // failed part way, finds fewer maps than configured URLs.
        if (index >= maps->size()) {
            continue;
        }
        for (const auto& [peer, info] : (*maps)[index]) {
            connected[peer.str()] = nlohmann::json::array(
                {nlohmann::json{{"accept_addr", settings->inbound[index].str()}}, info.channel->get_info()});
        }
    }
    co_return nlohmann::json{{"connected", std::move(connected)}};
}

}  // namespace korvel::net
