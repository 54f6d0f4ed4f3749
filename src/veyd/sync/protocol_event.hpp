// The event sync protocol, one instance per peer channel. The instances of all
// channels share the node, the event graph, the two seen filters and the
// unconfirmed-event table.
//
// An event arrives as "event" (one larger than MAX_EVENT_BYTES is dropped
// unread), is stored unconfirmed with one confirmation, announced to every
// peer with an "inv" under a fresh inventory id and passed on to every peer but
// its sender. Every new inventory id adds a confirmation to an event held
// unconfirmed, or makes the node ask the announcer for an event it holds
// nowhere, and is passed on too. At the third confirmation the event enters
// the graph, or, when its parent is missing, is dropped and the parent asked
// for. An event that the graph pruned for its capacity counts as held, both
// when announced and as a parent (the graph links the child under its root).
// Every leaf-sync interval the most recently committed local leaves go to the
// peer, which answers a lagging node with the children of its leaves. Requests
// are read up to their caps, and each distinct id or leaf in one request is
// answered once.
//
// No job sends while it holds the table's or the graph's mutex: it decides
// under the locks, releases them and then sends, so a peer that stops reading
// holds up nobody but its own channel's jobs (a broadcast never waits). What a
// peer's message makes the node announce or pass on is charged to that peer's
// channel as its source, so its flood takes only a share of the queues
// towards the other peers. Each job handles its messages one at a time, which
// keeps the per-channel order of what is sent.
//
// Lifetime: each of the five jobs holds the protocol; the protocol holds its
// channel and the shared objects. The jobs end when the channel stops.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/channel/message_subscriber.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/protocol/protocol_jobs_manager.hpp"
#include "korvel/net/protocol/protocol_registry.hpp"
#include "korvel/system/executor.hpp"
#include "veyd/constants.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/event_hash.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/sync/protocol_event_messages.hpp"
#include "veyd/chat/seen.hpp"
#include "veyd/chat/unread_events.hpp"
#include "veyd/sync/own_events_pacer.hpp"

namespace veyd2 {

struct ProtocolEventOptions {
    // Pause before each leaf list; tests shorten it.
    std::chrono::steady_clock::duration sync_interval = LEAF_SYNC_INTERVAL;
    // Ids of a "getdata" that are read, and leaves of a "syncevent" that are
    // sent or read; tests lower them.
    std::size_t max_getdata_ids = MAX_GETDATA_IDS;
    std::size_t max_sync_leaves = MAX_SYNC_LEAVES;
    // Children copied at a time for a leaf-sync answer; tests lower it.
    std::size_t sync_answer_batch = SYNC_ANSWER_BATCH;
    // Paces the node's own events towards each peer by the peer's
    // announcements of them; without it the node broadcasts them unpaced.
    OwnEventsPacerPtr own_events{};
};

class ProtocolEvent final : public korvel::net::ProtocolBase,
                            public std::enable_shared_from_this<ProtocolEvent> {
public:
    // Adds the dispatchers of the four messages to the channel and subscribes
    // to them, so that messages arriving before `start` wait in their queues.
    // Sends nothing and starts nothing. Fails only on a channel that has
    // already stopped.
    static boost::asio::awaitable<korvel::Result<korvel::net::ProtocolBasePtr>> init(
        korvel::net::ChannelPtr channel, korvel::net::P2pPtr p2p, ModelPtr model,
        SeenPtr<EventHash> seen_events, SeenPtr<std::uint64_t> seen_inventory, UnreadEventsPtr unread_events,
        ProtocolEventOptions options = {});

    // Spawns the five jobs; never fails.
    boost::asio::awaitable<korvel::Result<>> start(korvel::system::ExecutorPtr executor) override;
    std::string_view name() const override { return "ProtocolEvent"; }

private:
    using Self = std::shared_ptr<ProtocolEvent>;

    ProtocolEvent(korvel::net::ChannelPtr channel, korvel::net::P2pPtr p2p,
                  korvel::net::MessageSubscription<Event> event_subscription,
                  korvel::net::MessageSubscription<Inv> inv_subscription,
                  korvel::net::MessageSubscription<GetData> getdata_subscription,
                  korvel::net::MessageSubscription<SyncEvent> syncevent_subscription, ModelPtr model,
                  SeenPtr<EventHash> seen_events, SeenPtr<std::uint64_t> seen_inventory,
                  UnreadEventsPtr unread_events, ProtocolEventOptions options);

    static boost::asio::awaitable<korvel::Result<>> handle_receive_event(Self self);
    static boost::asio::awaitable<korvel::Result<>> handle_receive_inv(Self self);
    static boost::asio::awaitable<korvel::Result<>> handle_receive_getdata(Self self);
    static boost::asio::awaitable<korvel::Result<>> handle_receive_syncevent(Self self);
    static boost::asio::awaitable<korvel::Result<>> send_sync_hash_loop(Self self);

    // Announces the event to every peer under a fresh inventory id, charged
    // to the channel it came from.
    boost::asio::awaitable<void> send_inv(const EventHash& id);
    // Commits an event at its third confirmation; called with the table's
    // lock held. Returns the parent's id when the parent is not in the graph:
    // the event is then dropped and the caller asks the peer for the parent.
    boost::asio::awaitable<std::optional<EventHash>> new_event(const Event& event);
    boost::asio::awaitable<korvel::Result<>> send_getdata(std::vector<EventHash> ids);

    korvel::net::ProtocolJobsManagerPtr jobs_manager_;
    korvel::net::MessageSubscription<Event> event_subscription_;
    korvel::net::MessageSubscription<Inv> inv_subscription_;
    korvel::net::MessageSubscription<GetData> getdata_subscription_;
    korvel::net::MessageSubscription<SyncEvent> syncevent_subscription_;
    korvel::net::P2pPtr p2p_;
    korvel::net::ChannelPtr channel_;
    ModelPtr model_;
    SeenPtr<EventHash> seen_events_;
    SeenPtr<std::uint64_t> seen_inventory_;
    UnreadEventsPtr unread_events_;
    ProtocolEventOptions options_;
};

// The registry entry that gives every new channel its event sync protocol,
// all of them sharing these objects.
korvel::net::ProtocolConstructor event_protocol_constructor(ModelPtr model, SeenPtr<EventHash> seen_events,
                                                            SeenPtr<std::uint64_t> seen_inventory,
                                                            UnreadEventsPtr unread_events,
                                                            ProtocolEventOptions options = {});

}  // namespace veyd2
