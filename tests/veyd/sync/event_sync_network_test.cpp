// Whole networks of nodes in one process. Each node commits an event once it
// has counted three confirmations: the event itself and two fresh
// announcements that arrive while it holds the event unconfirmed. The tests
// pin where that rule commits and where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "event_sync_network.hpp"
#include "veyd/sync/own_events_pacer.hpp"

namespace veyd2::testing {
namespace {

class EventSyncNetwork : public EventSyncNetworkTest {
protected:
    void wait_held_everywhere(const std::vector<std::size_t>& ids, const EventHash& id) {
        for (std::size_t n : ids) {
            wait_until([&] { return holds(n, id); }, "node " + std::to_string(n) + " holds the event");
        }
    }
};

TEST_F(EventSyncNetwork, TwoNodesNeverCommit) {
    const auto ids = add_nodes(2);
    connect_line(ids);
    const Event event = write(0, "hello");
    const EventHash id = event.hash();
    // The peer stores it and announces it; the writer asks for it, stores it
    // and announces it back: one confirmation more at the peer, and then no
    // announcement is left that either node has not seen.
    wait_until([&] { return unconfirmed(1, id) && unconfirmed(1, id)->read_confirms == 2; }, "two at the peer");
    wait_until([&] { return unconfirmed(0, id).has_value(); }, "one at the writer");
    EXPECT_EQ(unconfirmed(0, id)->read_confirms, 1);
    EXPECT_FALSE(has_commit(0));
    EXPECT_FALSE(has_commit(1));
}

// A burst of the writer's own events, far more than the queue towards its
// peer holds: paced by the peer's announcements, every one of them reaches it.
TEST_F(EventSyncNetwork, ABurstOfOwnEventsReachesAPeerWholeThroughASmallQueue) {
    channel_options_.outgoing_packets = 32;
    const auto ids = add_nodes(2);
    auto pacer = std::make_shared<OwnEventsPacer>(OwnEventsPacer::Limits{8, std::chrono::seconds(30), 1 << 20});
    ProtocolEventOptions writer = options_;
    writer.own_events = pacer;
    connect(ids[0], ids[1], {}, writer);
    std::vector<EventHash> sent;
    for (int i = 0; i < 3'000; ++i) {
        const Event event = chat_event("burst " + std::to_string(i), root(ids[0]));
        ASSERT_TRUE(pacer->publish(event.hash(), korvel::net::encode_packet(event), 1));
        sent.push_back(event.hash());
    }
    for (const EventHash& id : sent) wait_until([&] { return holds(ids[1], id); }, "the peer holds every event");
}

TEST_F(EventSyncNetwork, AFullMeshOfThreeCommitsAtBothNonWriters) {
    const auto ids = add_nodes(3);
    connect_mesh(ids);
    // Each non-writer counts the other's announcement only when that arrives
    // after the event itself, which both get from the writer at the same
    // time: a single event is not committed at both every time. Over a few
    // events each of them commits.
    std::vector<EventHash> written;
    for (int i = 0; i < 8; ++i) written.push_back(write(0, "to all " + std::to_string(i)).hash());
    for (std::size_t n : {1u, 2u}) {
        const EventHash first = wait_commit(n).hash();
        EXPECT_NE(std::find(written.begin(), written.end(), first), written.end());
        EXPECT_TRUE(in_graph(n, first));
        EXPECT_FALSE(unconfirmed(n, first).has_value());
    }
    // The writer gets its own events back only by asking for them.
    for (const auto& id : written) wait_held_everywhere(ids, id);
}

TEST_F(EventSyncNetwork, ALineOfFiveCommitsWhereLaterNodesStillAnnounce) {
    const auto ids = add_nodes(5);
    connect_line(ids);
    const Event event = write(0, "down the line");
    // Every node further down stores the event after the second node did,
    // so their announcements all count there; likewise at the third node.
    EXPECT_EQ(wait_commit(1).hash(), event.hash());
    EXPECT_EQ(wait_commit(2).hash(), event.hash());
    wait_held_everywhere(ids, event.hash());
}

TEST_F(EventSyncNetwork, ARingOfFiveCommitsNextToTheWriter) {
    const auto ids = add_nodes(5);
    connect_line(ids);
    connect(ids.back(), ids.front());
    const Event event = write(0, "round the ring");
    EXPECT_EQ(wait_commit(1).hash(), event.hash());
    EXPECT_EQ(wait_commit(4).hash(), event.hash());
    wait_held_everywhere(ids, event.hash());
}

class EventSyncCatchUp : public EventSyncNetwork {
protected:
    EventSyncCatchUp() { options_.sync_interval = std::chrono::milliseconds(50); }

    // A line of three, the writer at one end: every event is committed at
    // the middle node, whose downstream peer stores each event after it and
    // so announces it in time.
    std::vector<Event> history(std::size_t count) {
        connect_line(add_nodes(3));
        std::vector<Event> written;
        for (std::size_t i = 0; i < count; ++i) written.push_back(write(0, "history " + std::to_string(i)));
        for (std::size_t i = 0; i < count; ++i) wait_commit(1);
        // Quiet before anybody joins, or a late announcement could reach the
        // newcomer after it has the event and count there. The two ends pass
        // on, to nobody, each event and the two announcements from the other
        // nodes: six such broadcasts per event end the history's traffic.
        log_.wait_for(korvel::log::Level::Error, "net::p2p::broadcast_with_exclude()",
                      "P2P::broadcast_with_exclude: No connected channels found", 6 * count);
        return written;
    }

    // Caught-up history arrives as plain events with one confirmation, which
    // nobody announces again: it waits in the table and is never committed.
    // (A newcomer with two peers that know each other may see its own
    // announcement come back and count it once.)
    void expect_caught_up_unconfirmed(std::size_t n, const std::vector<Event>& written) {
        for (const auto& event : written) {
            wait_until([&] { return unconfirmed(n, event.hash()).has_value(); }, "history in the table");
        }
        for (const auto& event : written) {
            EXPECT_EQ(unconfirmed(n, event.hash())->read_confirms, 1);
            EXPECT_FALSE(in_graph(n, event.hash()));
        }
        EXPECT_FALSE(has_commit(n));
    }
};

TEST_F(EventSyncCatchUp, ALateJoinerGetsTheHistoryThroughLeafSync) {
    const auto written = history(3);
    const std::size_t late = add_node();
    connect(1, late);
    expect_caught_up_unconfirmed(late, written);
}

TEST_F(EventSyncCatchUp, ARestartedNodeGetsTheHistoryBack) {
    const auto written = history(2);
    disconnect(2);
    const std::size_t restarted = add_node();
    connect(1, restarted);
    expect_caught_up_unconfirmed(restarted, written);
}

}  // namespace
}  // namespace veyd2::testing
