// A hostile peer of the middle node of a line writer - middle - far end. The
// middle node commits every event of the writer whatever the order of
// delivery, so a commit there shows that the honest peers keep syncing.
// The memory the attacks cost is measured by bench/sync_bench, without the
// sanitizers and the log capture of the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "event_sync_network.hpp"
#include "korvel/system/random.hpp"
#include "korvel/system/timeout.hpp"

namespace veyd2::testing {
namespace {

using korvel::log::Level;

constexpr std::size_t kWriter = 0;
constexpr std::size_t kMiddle = 1;

class EventSyncHostile : public EventSyncNetworkTest {
protected:
    void SetUp() override { build(); }
    void build() { connect_line(add_nodes(3)); }

    // Whatever else the middle node commits meanwhile, the honest event comes.
    Event expect_honest_commit(const std::string& text) {
        const Event event = write(kWriter, text);
        while (wait_commit(kMiddle).hash() != event.hash()) {
        }
        return event;
    }
};

TEST_F(EventSyncHostile, AFloodOfInvWithRandomIds) {
    auto hostile = add_raw_peer(kMiddle);
    for (int i = 0; i < 2'000; ++i) {
        send(hostile.remote, Inv({InvItem(korvel::system::random_u64(), random_event_id())}));
    }
    expect_honest_commit("through the flood");
    // Announcements take no room in the table.
    EXPECT_EQ(unconfirmed_count(kMiddle), 0u);
}

TEST_F(EventSyncHostile, AFloodOfEventsDatedFarInTheFuture) {
    auto hostile = add_raw_peer(kMiddle);
    constexpr std::uint64_t ten_years_ms = 10ull * 365 * 24 * 3600 * 1000;
    constexpr std::size_t flood = 2'000;
    for (std::size_t i = 0; i < flood; ++i) {
        Event event = chat_event("future " + std::to_string(i));
        event.timestamp += ten_years_ms;
        send(hostile.remote, event);
    }
    // The honest nodes confirm each other's copies of the flood like any
    // other events, so most of it is committed along the way.
    expect_honest_commit("among future events");
    EXPECT_LE(unconfirmed_count(kMiddle), flood);
}

TEST_F(EventSyncHostile, ASyncEventNamingTheGenesisOverAndOver) {
    const Event history = write(kWriter, "history");
    while (wait_commit(kMiddle).hash() != history.hash()) {
    }
    auto hostile = add_raw_peer(kMiddle);
    auto copies = subscribe<Event>(hostile.remote);
    const std::vector<EventHash> genesis_again(1'000, genesis_id());
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i) send(hostile.remote, SyncEvent(genesis_again));
    // Each message is answered once with the genesis's children; the graph
    // stays free for the others meanwhile.
    expect_honest_commit("during the leaf storm");
    send(hostile.remote, SyncEvent({genesis_id()}));
    int answers = 0;
    while (answers < rounds + 1) answers += next(copies).hash() == history.hash();
    // Whatever else has come by now holds no further copy: a node that
    // answered every mention would have sent a thousand per message.
    for (;;) {
        auto more = get(korvel::system::timeout(copies.receive(), std::chrono::seconds(0)));
        if (!more || !*more) break;
        EXPECT_NE((**more)->hash(), history.hash());
    }
}

// Small outgoing queues and a short stall time-out, so that a peer that reads
// nothing is cut off soon.
class EventSyncStuckPeer : public EventSyncHostile {
protected:
    void SetUp() override {
        channel_options_.outgoing_stall_timeout = std::chrono::milliseconds(300);
        channel_options_.outgoing_bytes = 8 * 1024;
        build();
    }

    // Writes and waits for each commit; the ids, oldest first.
    std::vector<EventHash> commit_history(int count, char fill) {
        std::vector<EventHash> ids;
        for (int i = 0; i < count; ++i) {
            const EventHash id = write(kWriter, std::string(2000, fill) + std::to_string(i)).hash();
            while (wait_commit(kMiddle).hash() != id) {
            }
            ids.push_back(id);
        }
        return ids;
    }
};

TEST_F(EventSyncStuckPeer, APeerThatStopsReading) {
    korvel::net::testing::LinkOptions small;
    small.socket_buffer = 4096;
    auto stuck = add_raw_peer(kMiddle, RawPeerReads::FirstEvents, small);
    // More than the stuck peer's socket and queue take; chat goes on meanwhile.
    commit_history(40, 'x');
    wait_stopped(stuck.local);
    expect_honest_commit("after the stuck peer");
}

TEST_F(EventSyncStuckPeer, ALeafSyncAnswerToAPeerThatStopsReading) {
    std::vector<EventHash> leaves{genesis_id()};
    const auto history = commit_history(60, 'h');
    leaves.insert(leaves.end(), history.begin(), history.end());
    korvel::net::testing::LinkOptions small;
    small.socket_buffer = 4096;
    auto stuck = add_raw_peer(kMiddle, RawPeerReads::FirstEvents, small);
    // Every one of them is behind: the answer is all their children, more
    // than the stuck peer takes. It waits for room holding neither the graph
    // nor the table.
    send(stuck.remote, SyncEvent(leaves));
    log_.wait_for(Level::Debug, "net::channel::send()",
                  "START, command=\"event\", address=" + stuck.local->address().str());
    expect_honest_commit("while the answer is stuck");
    wait_stopped(stuck.local);
}

// A peer that reads nothing for now, small outgoing queues and a share of
// eight packets per source, none of them cut off.
class EventSyncSharedQueue : public EventSyncHostile {
protected:
    void SetUp() override {
        channel_options_.outgoing_stall_timeout = std::chrono::hours(1);
        channel_options_.outgoing_packets = 64;
        channel_options_.outgoing_share_packets = 8;
        build();
    }
};

// The middle node passes a hostile peer's "inv" flood on to a peer that is
// not reading yet: the flood fills only its own share of that peer's queue,
// so the writer's event, relayed after it, is still queued there and arrives
// once the peer reads.
TEST_F(EventSyncSharedQueue, AFloodRelayedFromOnePeerLeavesRoomForAnotherPeersEvent) {
    korvel::net::testing::LinkOptions small;
    small.socket_buffer = 4096;
    auto silent = add_raw_peer(kMiddle, RawPeerReads::Nothing, small);
    auto hostile = add_raw_peer(kMiddle);
    auto requests = subscribe<GetData>(hostile.remote);
    EventHash last = random_event_id();
    for (int i = 0; i < 2'000; ++i) {
        last = random_event_id();
        send(hostile.remote, Inv({InvItem(korvel::system::random_u64(), last)}));
    }
    // The middle node asks for an id before it passes its "inv" on: by the
    // request for the last id, the flood has gone out to the silent peer.
    while (next(requests).hashes.front() != last) {
    }
    const Event honest = write(kWriter, "past the flood");
    auto events = subscribe<Event>(silent.remote);
    silent.remote->start(executor_);
    EXPECT_EQ(next(events).hash(), honest.hash());
}

}  // namespace
}  // namespace veyd2::testing
