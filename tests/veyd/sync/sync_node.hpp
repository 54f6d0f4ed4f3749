// One node of an event sync network inside one process (its own graph,
// filters, unconfirmed table and P2p node) and the wiring of a loopback link
// between two of them as the sessions would register it. Free of any test
// framework, so that the benchmarks build their networks as the tests do.
//
// A node "writes" an event the way the IRC side does: the graph's root as the
// parent, sent to every peer by a broadcast, not entered into the protocol's
// filter.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/loopback_link.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/random.hpp"
#include "korvel/system/task_handle.hpp"
#include "veyd/chat/current_time.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/event_graph.hpp"
#include "veyd/chat/events_queue.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/sync/protocol_event.hpp"
#include "veyd/sync/protocol_event_messages.hpp"
#include "veyd/chat/seen.hpp"
#include "veyd/chat/unread_events.hpp"

namespace veyd2::testing {

namespace asio = boost::asio;

inline EventHash genesis_id() { return EventGraph::genesis().hash(); }

// An id that names no event.
inline EventHash random_event_id() {
    EventHash id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t r = korvel::system::random_u64();
        for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    return id;
}

// A fresh event under `parent`, stamped now so that the table keeps it.
inline Event chat_event(std::string text, EventHash parent = genesis_id()) {
    Event event;
    event.parent_hash = parent;
    event.action = PrivMsgEvent{"alice", std::move(text), "#dev"};
    event.timestamp = get_current_time();
    return event;
}

// The four messages of the protocol understood on the channel, with nobody
// subscribed: what arrives is dropped.
inline asio::awaitable<void> add_event_dispatchers(korvel::net::ChannelPtr channel) {
    auto& subsystem = channel->get_message_subsystem();
    co_await subsystem.add_dispatch<Event>();
    co_await subsystem.add_dispatch<Inv>();
    co_await subsystem.add_dispatch<GetData>();
    co_await subsystem.add_dispatch<SyncEvent>();
}

struct SyncNode {
    EventsQueuePtr queue;
    ModelPtr model;
    SeenPtr<EventHash> seen_events;
    SeenPtr<std::uint64_t> seen_inventory;
    UnreadEventsPtr unread;
    korvel::net::P2pPtr p2p;
};

// A fresh node: genesis only, empty filters and table.
inline asio::awaitable<SyncNode> make_sync_node(korvel::net::Settings settings, korvel::net::P2pOptions options) {
    SyncNode n;
    n.queue = EventsQueue::make();
    n.model = make_model(n.queue);
    n.seen_events = Seen<EventHash>::make();
    n.seen_inventory = Seen<std::uint64_t>::make();
    n.unread = make_unread_events(get_current_time);
    n.p2p = co_await korvel::net::P2p::make(std::move(settings), std::move(options));
    co_return n;
}

// The node's event sync protocol on one of its channels, not started.
inline asio::awaitable<korvel::Result<korvel::net::ProtocolBasePtr>> attach_event_protocol(
    const SyncNode& node, korvel::net::ChannelPtr channel, ProtocolEventOptions options) {
    co_return co_await ProtocolEvent::init(std::move(channel), node.p2p, node.model, node.seen_events,
                                           node.seen_inventory, node.unread, options);
}

// The link's options with each end's settings and channel options taken from its node.
inline korvel::net::testing::LinkOptions link_options_between(const SyncNode& a, const SyncNode& b,
                                                              korvel::net::testing::LinkOptions options = {}) {
    options.local_settings = a.p2p->settings();
    options.remote_settings = b.p2p->settings();
    options.local_channel = a.p2p->channel_options();
    options.remote_channel = b.p2p->channel_options();
    return options;
}

// Registers the link as the sessions would: protocols built, channels started
// and stored, protocols started. `a` holds the local end, `b` the remote one;
// `a_options`, when given, are those of `a`'s protocol.
inline asio::awaitable<korvel::Result<>> join_sync_nodes(const SyncNode& a, const SyncNode& b,
                                                         const korvel::net::testing::Link& link,
                                                         korvel::system::ExecutorPtr executor,
                                                         ProtocolEventOptions options,
                                                         std::optional<ProtocolEventOptions> a_options = std::nullopt) {
    auto pa = co_await attach_event_protocol(a, link.local, a_options.value_or(options));
    if (!pa) co_return korvel::fail(pa.error());
    auto pb = co_await attach_event_protocol(b, link.remote, options);
    if (!pb) co_return korvel::fail(pb.error());
    link.local->start(executor);
    link.remote->start(executor);
    co_await a.p2p->store(link.local);
    co_await b.p2p->store(link.remote);
    if (auto started = co_await (*pa)->start(executor); !started) co_return started;
    co_return co_await (*pb)->start(executor);
}

// Holds the subscription, never reading it, until the channel stops.
inline asio::awaitable<void> hold_unread([[maybe_unused]] korvel::net::MessageSubscription<Event> events,
                                        korvel::system::Subscription<korvel::Error> stop) {
    (void)co_await stop.receive();
    co_await stop.unsubscribe();
}

// How much a raw peer reads: everything; the node's first events, into a
// subscription that it never reads, after which its receive loop waits and
// leaves its socket's data unread, while it can still send; or nothing until
// the caller starts its channel.
enum class RawPeerReads : std::uint8_t { Everything, FirstEvents, Nothing };

// A peer of the node that the caller plays through the link's remote end: it
// understands the four messages but subscribes to none, so whatever it
// receives is dropped.
inline asio::awaitable<korvel::Result<>> join_raw_peer(const SyncNode& node, const korvel::net::testing::Link& link,
                                                       korvel::system::ExecutorPtr executor,
                                                       ProtocolEventOptions options,
                                                       RawPeerReads reads = RawPeerReads::Everything) {
    co_await add_event_dispatchers(link.remote);
    auto protocol = co_await attach_event_protocol(node, link.local, options);
    if (!protocol) co_return korvel::fail(protocol.error());
    if (reads == RawPeerReads::FirstEvents) {
        auto events = co_await link.remote->subscribe_msg<Event>();
        auto stop = co_await link.remote->subscribe_stop();
        if (!events || !stop) co_return korvel::fail(korvel::ErrorTag::ChannelStopped);
        korvel::system::TaskHandle::spawn(executor->get_executor(), hold_unread(std::move(*events), std::move(*stop)));
    }
    link.local->start(executor);
    if (reads != RawPeerReads::Nothing) {
        link.remote->start(executor);
    }
    co_await node.p2p->store(link.local);
    co_return co_await (*protocol)->start(executor);
}

inline asio::awaitable<EventHash> graph_root(ModelPtr model) { co_return (co_await model->lock())->root(); }
inline asio::awaitable<std::size_t> table_size(UnreadEventsPtr unread) {
    co_return (co_await unread->lock())->size();
}

// Writes an event at the node as a local client would; returns it.
inline asio::awaitable<Event> write_event(const SyncNode& node, std::string text) {
    Event event = chat_event(std::move(text), co_await graph_root(node.model));
    co_await node.p2p->broadcast(event);
    co_return event;
}

}  // namespace veyd2::testing
