/*
 * Keeps a connection to configured peers, with one independent loop task per connect() call. A
 * loop works in passes: it marks the peer pending, dials it over the chosen transports, registers
 * the channel, clears the mark and sleeps until the channel stops. Then it pauses and begins the
 * next pass, until the attempt limit ends it or stop() stops its task. notify_channel() offers
 * outcomes to the subscriber only while the notify_ flag is set.
 */
#include "korvel/net/session/manual_session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/connector.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/session/retry_pause.hpp"
#include "korvel/net/session/stop_subscription.hpp"
#include "korvel/net/transport/transport_name.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::manual_session";

// The loop's end is logged where it happens; its result goes nowhere.
asio::awaitable<void> ignore_outcome(Result<>) { co_return; }

}  // namespace

ManualSession::ManualSession(std::weak_ptr<P2p> p2p)
    : p2p_(std::move(p2p)), channel_subscriber_(system::Subscriber<Result<ChannelPtr>>::make()) {}

ManualSessionPtr ManualSession::make(std::weak_ptr<P2p> p2p) {
    return ManualSessionPtr(new ManualSession(std::move(p2p)));
}

std::uint32_t ManualSession::type_id() const { return SESSION_KIND_MANUAL; }

ManualSessionPtr ManualSession::self() { return std::static_pointer_cast<ManualSession>(shared_from_this()); }

asio::awaitable<void> ManualSession::connect(Url url, system::ExecutorPtr executor) {
    auto task = system::StoppableTask::make();
    task->start(channel_connect_loop(self(), std::move(url), executor), ignore_outcome,
                ErrorTag::NetworkServiceStopped, executor);
    // Kept so that stop() can reach the loop. Entries are not taken out when a loop ends by
    // itself, so the list holds finished tasks too.
    auto tasks = co_await connect_slots_.lock();
    tasks->push_back(std::move(task));
}

asio::awaitable<void> ManualSession::stop() {
    auto tasks = co_await connect_slots_.lock();
    for (const auto& task : *tasks) {
        task->stop();
    }
}

asio::awaitable<Result<>> ManualSession::channel_connect_loop(ManualSessionPtr self, Url url,
                                                              system::ExecutorPtr executor) {
    // The node is taken for each use only: a peer loop never keeps it alive.
    const auto settings = self->node_settings();
    if (!settings) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    // The loop itself holds the session through `self`; the connector gets only a weak pointer.
    Connector connector(settings, WeakSessionPtr(self));
    const std::uint32_t limit = settings->manual_attempt_limit;
    std::uint32_t attempts = 0;

    auto name = TransportName::try_from(url);
    // A URL whose transport cannot be read would fail in the same way on any later pass, so the
    // loop ends before it counts an attempt.
    if (!name) {
        KLOG_WARN(kTarget, "Giving up manual connection to [{}]: {}", url.str(), name.error().display());
        co_return fail(name.error());
    }
    std::vector<TransportName> transports;
    const auto& accepted = settings->outbound_transports;
    // A peer whose own transport is accepted is dialled over that one alone. Otherwise its scheme
    // is swapped for each accepted transport in turn: with only tcp+tls accepted, a Tor URL is
    // dialled as tcp+tls.
    if (std::find(accepted.begin(), accepted.end(), *name) != accepted.end()) {
        transports.push_back(std::move(*name));
    } else {
        KLOG_WARN(kTarget,
                  "Manual outbound address {} transport is not in accepted outbound transports, will try with: {}",
                  url.str(), debug(accepted));
        transports = accepted;
    }

    for (;;) {
        // Counts passes, not single dials, and is not reset by a successful connection. With a
        // limit of 3, passes 1 to 3 run and the fourth turn ends here; 0 means no limit.
        if (limit != 0 && attempts == limit) {
            KLOG_WARN(kTarget, "Suspending manual connection to [{}] after {} failed attempts.", url.str(), limit);
            co_return Result<>{};
        }
        ++attempts;
        // Marked again on each pass, because a successful registration clears the mark. Both calls
        // use `url` as configured, not `peer` with its changed scheme, so that they name the same
        // entry.
        if (const auto node = self->p2p()) {
            (void)co_await node->add_pending(url);
        }

        for (const auto& transport : transports) {
            Url peer = url;
            if (!peer.set_scheme(transport.to_scheme())) {
                KLOG_WARN(kTarget, "Giving up manual connection to [{}]: {}", url.str(),
                          Error::infallible().display());
                co_return fail(Error::infallible());
            }
            KLOG_INFO(kTarget, "Connecting to manual outbound [{}]", peer.str());
            auto channel = co_await connector.connect(peer);
            if (!channel) {
                KLOG_INFO(kTarget, "Unable to connect to manual outbound [{}]: {}", peer.str(),
                          channel.error().display());
                continue;
            }
            KLOG_INFO(kTarget, "Connected to manual outbound [{}]", peer.str());
            // Subscribed before registration, so a stop that happens while registration runs is
            // not missed by the wait below.
            auto stop = co_await StopSubscription::make(*channel);
            if (!stop) {
                continue;
            }
            // A failed registration has stopped the channel; the pass counts
            // and the peer is dialled again after the pause.
            auto registered = co_await self->register_channel(*channel, executor);
            if (!registered) {
                KLOG_WARN(kTarget, "Unable to register manual outbound [{}]: {}", peer.str(),
                          registered.error().display());
                continue;
            }
            if (const auto node = self->p2p()) {
                co_await node->remove_pending(url);
            }
            co_await self->notify_channel(channel);
            co_await stop->wait();
        }

        // Reached at the end of a pass even if a channel was connected and has since stopped, so
        // the subscriber is told of a failure in that case too.
        Result<ChannelPtr> failed = fail(ErrorTag::ConnectFailed);
        co_await self->notify_channel(std::move(failed));
        co_await retry_pause(settings->connect_timeout_seconds);
    }
}

asio::awaitable<void> ManualSession::notify_channel(Result<ChannelPtr> outcome) {
    bool wanted = false;
    {
        // The flag is copied and its lock released before notify() is awaited, so a slow
        // notification does not block others that need the flag.
        auto flag = co_await notify_.lock();
        wanted = *flag;
    }
    if (wanted) {
        co_await channel_subscriber_->notify(std::move(outcome));
    }
}

asio::awaitable<nlohmann::json> ManualSession::get_info() { co_return nlohmann::json{{"key", 110}}; }

}  // namespace korvel::net
