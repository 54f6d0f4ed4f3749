// One node's event sync protocol against peers that the test plays by hand:
// each fake peer is the far end of a loopback channel whose near end the node
// holds, with subscriptions to the four messages of the protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/net/p2p_testing.hpp"
#include "sync_node.hpp"
#include "veyd/chat/events_queue.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/sync/protocol_event.hpp"
#include "veyd/sync/protocol_event_messages.hpp"
#include "veyd/chat/seen.hpp"
#include "veyd/chat/unread_events.hpp"

namespace veyd2::testing {

namespace asio = boost::asio;
using korvel::net::ChannelPtr;
using korvel::net::MessageSubscription;

// The test's end of one connection to the node.
struct FakePeer {
    // The node owns the traffic on link.local; whatever a test sends or expects passes through
    // link.remote, which channel() returns.
    korvel::net::testing::Link link;
    MessageSubscription<Event> events;
    MessageSubscription<Inv> invs;
    MessageSubscription<GetData> getdatas;
    MessageSubscription<SyncEvent> syncs;

    const ChannelPtr& channel() const { return link.remote; }
};

// Holds one node together with the model, tables and queue that the protocol of every added peer
// shares. An event sent by one fake peer therefore shows up in the state that another peer's
// handler reads.
class EventSyncTest : public korvel::net::testing::NetTest {
protected:
    EventSyncTest()
        : queue_(EventsQueue::make()),
          model_(make_model(queue_)),
          seen_events_(Seen<EventHash>::make()),
          seen_inventory_(Seen<std::uint64_t>::make()),
          unread_(make_unread_events(get_current_time)) {
        node_ = node(korvel::net::testing::test_settings());
        // Long enough that no leaf list interleaves with a handler test.
        options_.sync_interval = std::chrono::hours(1);
    }

    ~EventSyncTest() override {
        // Stopped channels end the jobs, which let go of the protocols.
        for (const auto& link : links_) {
            run(link.local->stop());
            run(link.remote->stop());
        }
    }

    // Builds one connection in a fixed order: the remote end gets its dispatchers and
    // subscriptions before the link starts, so the first message from the node already has a
    // subscriber. The protocol starts last, once the node holds the channel.
    std::unique_ptr<FakePeer> add_peer(korvel::net::testing::LinkOptions link_options = {}) {
        // Overwrites whatever local settings the caller passed, so the near end matches the node.
        link_options.local_settings = node_->settings();
        auto l = link(std::move(link_options));
        run(add_event_dispatchers(l.remote));
        auto protocol = get(ProtocolEvent::init(l.local, node_, model_, seen_events_, seen_inventory_, unread_,
                                                options_))
                            .value();
        auto peer = std::unique_ptr<FakePeer>(new FakePeer{l, subscribe<Event>(l.remote), subscribe<Inv>(l.remote),
                                                           subscribe<GetData>(l.remote),
                                                           subscribe<SyncEvent>(l.remote)});
        start(l);
        run(node_->store(l.local));
        EXPECT_TRUE(run(protocol->start(executor_)).has_value());
        protocols_.push_back(protocol);
        links_.push_back(l);
        return peer;
    }

    void add_to_graph(const Event& event) { run(add_to_graph_async(event)); }
    // Sets the count by hand: an event stored with 2 is committed or dropped at the next fresh
    // announcement, without two earlier ones being played.
    void store_unconfirmed(Event event, std::uint8_t confirms) {
        event.read_confirms = confirms;
        run(store_async(std::move(event)));
    }

    std::optional<Event> unconfirmed(const EventHash& id) { return run(find_unconfirmed(id)); }
    bool in_graph(const EventHash& id) { return run(graph_contains(id)); }
    std::vector<EventHash> local_leaves() { return run(find_leaves()); }
    // Takes the event off the queue, so successive calls return successive commits.
    Event committed() { return get(queue_->receive()).value(); }

    EventsQueuePtr queue_;
    ModelPtr model_;
    SeenPtr<EventHash> seen_events_;
    SeenPtr<std::uint64_t> seen_inventory_;
    UnreadEventsPtr unread_;
    korvel::net::P2pPtr node_;
    // Handed to ProtocolEvent::init() by add_peer(), as is model_; a test that changes either does
    // so before adding its peers.
    ProtocolEventOptions options_;
    std::vector<korvel::net::ProtocolBasePtr> protocols_;

private:
    // The coroutines take their arguments by value, so an event or id lives in the coroutine's own
    // frame across the wait for the lock.
    asio::awaitable<void> add_to_graph_async(Event event) { (co_await model_->lock())->add(event); }
    asio::awaitable<void> store_async(Event event) { (co_await unread_->lock())->insert(std::move(event)); }
    asio::awaitable<std::optional<Event>> find_unconfirmed(EventHash id) {
        // The named guard keeps the table locked while the pointer from find() is in use; the
        // result is a copy, which stays valid after the lock is released.
        auto table = co_await unread_->lock();
        const Event* held = table->find(id);
        co_return held ? std::optional<Event>(*held) : std::nullopt;
    }
    asio::awaitable<bool> graph_contains(EventHash id) { co_return (co_await model_->lock())->contains(id); }
    asio::awaitable<std::vector<EventHash>> find_leaves() { co_return (co_await model_->lock())->find_leaves(); }

    // Kept for the destructor, which needs both ends of each link to stop them.
    std::vector<korvel::net::testing::Link> links_;
};

}  // namespace veyd2::testing
