#include "veyd/sync/protocol_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "event_sync_testing.hpp"
#include "korvel/serial/serial.hpp"

namespace veyd2::testing {
namespace {

using korvel::log::Level;

class ProtocolEventTest : public EventSyncTest {};

// The tests prove that a message changed nothing by sending a later one on
// the same channel: each handler takes its messages in order, so whatever the
// first one caused would arrive before what the second one causes.

TEST_F(ProtocolEventTest, NewEventIsStoredAnnouncedToAllAndPassedOnToTheOthers) {
    auto a = add_peer();
    auto b = add_peer();
    const Event event = chat_event("one");
    const EventHash id = event.hash();
    send(a->channel(), event);

    for (FakePeer* peer : {a.get(), b.get()}) {
        const Inv inv = next(peer->invs);
        ASSERT_EQ(inv.items.size(), 1u);
        EXPECT_EQ(inv.items[0].hash, id);
    }
    EXPECT_EQ(next(b->events), event);
    EXPECT_EQ(unconfirmed(id)->read_confirms, 1);

    // A repeat changes nothing, from the sender or anybody else.
    send(a->channel(), event);
    send(b->channel(), event);
    const Event later = chat_event("two");
    send(a->channel(), later);
    EXPECT_EQ(next(b->invs).items[0].hash, later.hash());
    EXPECT_EQ(next(b->events), later);
    EXPECT_EQ(next(a->invs).items[0].hash, later.hash());
    EXPECT_EQ(unconfirmed(id)->read_confirms, 1);
}

TEST_F(ProtocolEventTest, WithTheSenderAloneTheEventGoesNowhereButTheInvComesBack) {
    auto a = add_peer();
    const Event event = chat_event("lonely");
    send(a->channel(), event);
    EXPECT_EQ(next(a->invs).items[0].hash, event.hash());
    log_.wait_for(Level::Error, "net::p2p::broadcast_with_exclude()",
                  "P2P::broadcast_with_exclude: No connected channels found");
}

TEST_F(ProtocolEventTest, OnlyFreshInventoryIdsConfirmAndTheThirdCommits) {
    auto a = add_peer();
    auto b = add_peer();
    const Event event = chat_event("confirm me");
    const EventHash id = event.hash();
    send(a->channel(), event);
    const std::uint64_t own = next(a->invs).items[0].id;
    next(b->invs);
    next(b->events);

    send(a->channel(), Inv({InvItem(1001, id)}));
    EXPECT_EQ(next(b->invs), Inv({InvItem(1001, id)}));
    EXPECT_EQ(unconfirmed(id)->read_confirms, 2);

    // A known inventory id neither counts nor travels on, whoever sends it.
    for (FakePeer* peer : {a.get(), b.get()}) {
        send(peer->channel(), Inv({InvItem(1001, id)}));
        const EventHash unknown = chat_event("barrier").hash();
        send(peer->channel(), Inv({InvItem(peer == a.get() ? 1101 : 1102, unknown)}));
        EXPECT_EQ(next(peer->getdatas), GetData({unknown}));
        EXPECT_EQ(unconfirmed(id)->read_confirms, 2);
    }
    EXPECT_EQ(next(b->invs).items[0].id, 1101u);
    EXPECT_EQ(next(a->invs).items[0].id, 1102u);

    // The node's own announcement, back through another peer, is fresh here.
    send(b->channel(), Inv({InvItem(own, id)}));
    EXPECT_EQ(next(a->invs), Inv({InvItem(own, id)}));
    EXPECT_EQ(committed().hash(), id);
    EXPECT_TRUE(in_graph(id));
    EXPECT_FALSE(unconfirmed(id).has_value());
}

TEST_F(ProtocolEventTest, AnAnnouncementBeforeTheEventAsksForItAndDoesNotCount) {
    auto a = add_peer();
    auto b = add_peer();
    const Event event = chat_event("early");
    const EventHash id = event.hash();
    send(a->channel(), Inv({InvItem(2001, id)}));
    EXPECT_EQ(next(a->getdatas), GetData({id}));
    EXPECT_EQ(next(b->invs), Inv({InvItem(2001, id)}));

    send(a->channel(), event);
    next(b->events);
    send(a->channel(), Inv({InvItem(2002, id)}));
    next(b->invs);  // the own announcement of the event
    next(b->invs);
    EXPECT_EQ(unconfirmed(id)->read_confirms, 2);
    EXPECT_FALSE(in_graph(id));
}

TEST_F(ProtocolEventTest, AtTheThirdConfirmationAMissingParentIsAskedForAndTheEventDropped) {
    auto a = add_peer();
    auto b = add_peer();
    const Event parent = chat_event("parent");
    const Event child = chat_event("child", parent.hash());
    store_unconfirmed(child, 2);

    send(b->channel(), Inv({InvItem(3001, child.hash())}));
    EXPECT_EQ(next(b->getdatas), GetData({parent.hash()}));
    EXPECT_EQ(next(a->invs), Inv({InvItem(3001, child.hash())}));
    EXPECT_FALSE(unconfirmed(child.hash()).has_value());
    EXPECT_FALSE(in_graph(child.hash()));
}

TEST_F(ProtocolEventTest, InvItemsBeyondTheFirstTravelOnUnexamined) {
    auto a = add_peer();
    auto b = add_peer();
    const Event known = chat_event("in the graph");
    add_to_graph(known);
    const Event unknown = chat_event("nowhere");

    // Held in the graph only: nothing asked, passed on with both items.
    const Inv two({InvItem(4001, known.hash()), InvItem(4002, unknown.hash())});
    send(a->channel(), two);
    EXPECT_EQ(next(b->invs), two);

    // No items: ignored, not passed on.
    send(a->channel(), Inv());
    // The second item's inventory id was never entered, so it is fresh now.
    send(a->channel(), Inv({InvItem(4002, unknown.hash())}));
    EXPECT_EQ(next(a->getdatas), GetData({unknown.hash()}));
    EXPECT_EQ(next(b->invs), Inv({InvItem(4002, unknown.hash())}));
}

// The cap is the channel's: an "inv" longer than it is a malformed packet.
TEST_F(ProtocolEventTest, AnInvOfTheCapPassesAndOneMoreEndsTheChannel) {
    auto a = add_peer();
    auto b = add_peer();
    const Event unknown = chat_event("capped");
    std::vector<InvItem> items(MAX_INV_ITEMS, InvItem(5000, unknown.hash()));
    send(a->channel(), Inv(items));
    EXPECT_EQ(next(a->getdatas), GetData({unknown.hash()}));
    EXPECT_EQ(next(b->invs).items.size(), MAX_INV_ITEMS);

    items.push_back(InvItem(5001, unknown.hash()));
    send(a->channel(), Inv(items));
    wait_stopped(a->link.local);
    EXPECT_TRUE(log_.wait_for(Level::Error, "net::channel::main_receive_loop()",
                              "Read error on channel " + a->link.local->address().str() + ": Malformed packet"));
}

TEST_F(ProtocolEventTest, GetDataIsAnsweredFromTheTableThenTheGraphInRequestOrder) {
    auto a = add_peer();
    const Event held = chat_event("unconfirmed");
    const Event linked = chat_event("committed");
    const Event both = chat_event("in both");
    store_unconfirmed(held, 1);
    add_to_graph(linked);
    store_unconfirmed(both, 2);
    add_to_graph(both);

    send(a->channel(), GetData());
    // Each id once, however often it is named.
    send(a->channel(), GetData({chat_event("missing").hash(), held.hash(), linked.hash(), held.hash(), both.hash()}));
    EXPECT_EQ(next(a->events), held);
    EXPECT_EQ(next(a->events), linked);
    EXPECT_EQ(next(a->events), both);
    send(a->channel(), GetData({genesis_id()}));
    EXPECT_EQ(next(a->events), EventGraph::genesis());
}

TEST_F(ProtocolEventTest, RequestsAreReadUpToTheirCapsAndEachIdAnsweredOnce) {
    options_.max_getdata_ids = 3;
    options_.max_sync_leaves = 4;
    auto a = add_peer();
    const Event c1 = chat_event("c1");
    const Event c2 = chat_event("c2");
    const Event g1 = chat_event("g1", c1.hash());
    const Event h1 = chat_event("h1", c2.hash());
    for (const Event& event : {c1, c2, g1, h1}) add_to_graph(event);

    // The fourth id is past the cap; the third names the first again.
    send(a->channel(), GetData({c1.hash(), c2.hash(), c1.hash(), g1.hash()}));
    send(a->channel(), GetData({h1.hash()}));
    for (const Event& event : {c1, c2, h1}) EXPECT_EQ(next(a->events), event);

    // The genesis named four times, then a leaf past the cap.
    std::vector<EventHash> leaves(4, genesis_id());
    leaves.push_back(c1.hash());
    send(a->channel(), SyncEvent(leaves));
    send(a->channel(), SyncEvent({c2.hash()}));
    for (const Event& event : {c1, c2, h1}) EXPECT_EQ(next(a->events), event);
}

// An event whose encoding is exactly `bytes` long.
Event sized_event(std::size_t bytes) {
    Event event = chat_event("");
    // The text takes a three-byte length prefix instead of one.
    event.privmsg().text.assign(bytes - event.encoded_size() - 2, 'x');
    EXPECT_EQ(event.encoded_size(), bytes);
    return event;
}

TEST_F(ProtocolEventTest, AnEventLargerThanTheCapIsDroppedAsAnAnswerOrUnasked) {
    auto a = add_peer();
    auto b = add_peer();
    const Event large = sized_event(MAX_EVENT_BYTES + 1);
    send(a->channel(), Inv({InvItem(6001, large.hash())}));
    EXPECT_EQ(next(a->getdatas), GetData({large.hash()}));
    next(b->invs);
    send(a->channel(), large);
    send(b->channel(), large);
    for (FakePeer* peer : {a.get(), b.get()}) {
        log_.wait_for(Level::Debug, "veyd",
                      "ProtocolEvent::handle_receive_event(): dropping an event of 4097 bytes from " +
                          peer->link.local->address().str());
    }

    const Event largest = sized_event(MAX_EVENT_BYTES);
    send(a->channel(), largest);
    EXPECT_EQ(next(b->invs).items[0].hash, largest.hash());
    EXPECT_EQ(next(b->events), largest);
    EXPECT_EQ(next(a->invs).items[0].hash, largest.hash());
    EXPECT_TRUE(unconfirmed(largest.hash()).has_value());
    EXPECT_FALSE(unconfirmed(large.hash()).has_value());
}

TEST_F(ProtocolEventTest, AnEventUnderAPrunedParentIsCommittedAndThePrunedEventNotFetched) {
    model_ = make_model(queue_, EventGraphLimits{3, 16});
    auto a = add_peer();
    auto b = add_peer();
    const std::vector<Event> history{chat_event("p1"), chat_event("p2"), chat_event("p3")};
    for (const Event& event : history) add_to_graph(event);
    for (const Event& event : history) EXPECT_EQ(committed(), event);
    const EventHash pruned = history[0].hash();
    ASSERT_FALSE(in_graph(pruned));

    const Event child = chat_event("late child", pruned);
    store_unconfirmed(child, 2);
    send(b->channel(), Inv({InvItem(7001, child.hash())}));
    EXPECT_EQ(committed().hash(), child.hash());
    EXPECT_TRUE(in_graph(child.hash()));
    send(a->channel(), Inv({InvItem(7002, pruned)}));
    EXPECT_EQ(next(b->invs), Inv({InvItem(7002, pruned)}));
    // Neither the commit nor the announcement asked for the pruned parent.
    for (FakePeer* peer : {a.get(), b.get()}) {
        const EventHash unknown = chat_event("barrier").hash();
        send(peer->channel(), Inv({InvItem(peer == a.get() ? 7003 : 7004, unknown)}));
        EXPECT_EQ(next(peer->getdatas), GetData({unknown}));
    }
}

TEST_F(ProtocolEventTest, LeafListsCarryTheMostRecentlyCommittedLeavesUpToTheCap) {
    options_.sync_interval = std::chrono::milliseconds(20);
    options_.max_sync_leaves = 2;
    // Dated in the opposite order: commit order decides, not the timestamps.
    std::vector<Event> leaves;
    for (int i = 0; i < 3; ++i) {
        leaves.push_back(chat_event("leaf " + std::to_string(i)));
        leaves.back().timestamp += static_cast<std::uint64_t>(10 - i);
        add_to_graph(leaves.back());
    }
    auto a = add_peer();
    EXPECT_EQ(next(a->syncs).leaves, (std::vector<EventHash>{leaves[1].hash(), leaves[2].hash()}));
}

TEST_F(ProtocolEventTest, ALaggingPeerGetsTheChildrenOfItsLeavesThatAreNotLocalLeaves) {
    // Fewer than a leaf has children: the answer comes in batches.
    options_.sync_answer_batch = 2;
    auto a = add_peer();
    const std::vector<Event> children{chat_event("c1"), chat_event("c2"), chat_event("c3")};
    for (const auto& child : children) add_to_graph(child);
    const Event grandchild = chat_event("g1", children[1].hash());
    add_to_graph(grandchild);
    std::vector<EventHash> leaves = local_leaves();
    ASSERT_EQ(leaves.size(), 3u);

    // The local leaves in any order, or any subset of them: nothing to send.
    send(a->channel(), SyncEvent(leaves));
    std::reverse(leaves.begin(), leaves.end());
    send(a->channel(), SyncEvent(leaves));
    send(a->channel(), SyncEvent({leaves[0]}));

    // Not a node here: nothing for it; the others are still served, in order.
    send(a->channel(), SyncEvent({chat_event("foreign").hash(), genesis_id(), children[1].hash()}));
    for (const auto& child : children) EXPECT_EQ(next(a->events), child);
    EXPECT_EQ(next(a->events), grandchild);
}

TEST_F(ProtocolEventTest, LeavesGoToThePeerAfterEachInterval) {
    options_.sync_interval = std::chrono::milliseconds(20);
    auto a = add_peer();
    const SyncEvent first = next(a->syncs);
    EXPECT_EQ(first.leaves, std::vector<EventHash>{genesis_id()});
    EXPECT_EQ(korvel_serial::serialize(first).size(), 33u);

    const Event child = chat_event("new leaf");
    add_to_graph(child);
    // Lists made before the change may still be queued; a later one shows it.
    bool seen = false;
    for (int i = 0; i < 10'000 && !seen; ++i) {
        seen = next(a->syncs).leaves == std::vector<EventHash>{child.hash()};
    }
    EXPECT_TRUE(seen);
}

TEST_F(ProtocolEventTest, NameAndJobsManagerName) {
    auto a = add_peer();
    EXPECT_EQ(protocols_[0]->name(), "ProtocolEvent");
    log_.wait_for(Level::Debug, "veyd", "ProtocolEvent::start() [END]");
    for (const char* line : {"ProtocolEvent::start() [START]", "ProtocolEvent::handle_receive_event() [START]",
                             "ProtocolEvent::handle_receive_inv() [START]",
                             "ProtocolEvent::handle_receive_getdata() [START]",
                             "ProtocolEvent::handle_receive_syncevent() [START]"}) {
        log_.wait_for(Level::Debug, "veyd", line);
    }
    run(a->link.local->stop());
    log_.wait_for(Level::Debug, "net::protocol_jobs_manager",
                  "ProtocolJobsManager::close_all_tasks() [START, name=ProtocolEvent, addr=" +
                      a->link.local->address().str() + "]");
}

}  // namespace
}  // namespace veyd2::testing
