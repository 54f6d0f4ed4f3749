/*
 * Pins the rules of a table that holds events until enough read confirmations arrive: commit at
 * the third, replacement by hash, expiry during inserts, eviction when full, and listing in
 * arrival order. Each test gets a fresh table whose clock reads the fixture's `now`, so assigning
 * to `now` moves time without waiting.
 */
#include "veyd/unread_events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "veyd/constants.hpp"

namespace veyd2 {
namespace {

class UnreadEventsTest : public ::testing::Test {
protected:
    // The running number in the text gives each event its own hash even when timestamps are equal;
    // without it, a second insert would replace the first.
    Event make(std::uint64_t timestamp, std::uint8_t confirms = 1) {
        Event event;
        event.action = PrivMsgEvent{"n", std::to_string(next_++), "#t"};
        event.timestamp = timestamp;
        event.read_confirms = confirms;
        return event;
    }

    // Large enough that subtracting the lifetime and one more millisecond does not wrap below
    // zero.
    std::uint64_t now = 10'000'000;
    UnreadEvents table{[this] { return now; }};

private:
    std::uint64_t next_ = 0;
};

// The count goes from 1 to 2 and yields nothing, then to 3, which returns the event and removes
// it, so a further confirmation finds no entry.
TEST_F(UnreadEventsTest, ThirdConfirmationCommitsTheEventOnce) {
    const Event event = make(now);
    table.insert(event);
    EXPECT_FALSE(table.inc_read_confirms(event.hash()));
    auto committed = table.inc_read_confirms(event.hash());
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->read_confirms, 3);
    EXPECT_EQ(committed->hash(), event.hash());
    EXPECT_FALSE(table.contains(event.hash()));
    EXPECT_FALSE(table.inc_read_confirms(event.hash()));
}

TEST_F(UnreadEventsTest, UnknownIdChangesNothing) {
    table.insert(make(now));
    EXPECT_FALSE(table.inc_read_confirms(EventHash{}));
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(UnreadEventsTest, InsertReplacesTheHeldCopyWithItsCount) {
    Event event = make(now, 1);
    table.insert(event);
    // The hash leaves the count out, so this copy lands on the same entry; one more confirmation
    // then reaches 3.
    event.read_confirms = 2;
    table.insert(event);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(event.hash())->read_confirms, 2);
    EXPECT_TRUE(table.inc_read_confirms(event.hash()));
}

TEST_F(UnreadEventsTest, ExpiresOlderThanAnHourOnlyAtTheNextInsert) {
    const Event exactly_an_hour = make(now - UNREAD_EVENT_LIFETIME_MS);
    const Event older = make(now - UNREAD_EVENT_LIFETIME_MS - 1);
    const Event future = make(now + 5 * UNREAD_EVENT_LIFETIME_MS);
    table.insert(exactly_an_hour);
    table.insert(older);  // itself older than an hour: stored, dropped at the next insert
    table.insert(future);
    EXPECT_TRUE(table.contains(exactly_an_hour.hash()));
    EXPECT_FALSE(table.contains(older.hash()));

    // The first event is now three hours old, while the future one is still three hours ahead.
    now += 2 * UNREAD_EVENT_LIFETIME_MS;
    EXPECT_EQ(table.events().size(), 2u) << "nothing expires without an insert";
    table.insert(make(now));
    EXPECT_FALSE(table.contains(exactly_an_hour.hash()));
    EXPECT_TRUE(table.contains(future.hash()));
}

// The event is only 10 ms old, but adding the lifetime to its timestamp would wrap to a small
// number and make it look expired.
TEST_F(UnreadEventsTest, TimestampNearTheTopOfTheRangeNeverExpires) {
    const Event far = make(std::numeric_limits<std::uint64_t>::max() - 10);
    table.insert(far);
    now = std::numeric_limits<std::uint64_t>::max();
    table.insert(make(now));
    EXPECT_TRUE(table.contains(far.hash()));
}

TEST_F(UnreadEventsTest, FullTableDropsTheEarliestArrival) {
    std::vector<EventHash> ids;
    for (std::size_t i = 0; i < UNREAD_EVENTS_CAPACITY; ++i) {
        // Timestamps are all equal, so only arrival order can decide which event is dropped.
        const Event event = make(now);
        ids.push_back(event.hash());
        table.insert(event);
    }
    // Replacing a held event is no arrival of a new one: nothing is dropped.
    table.insert(*table.find(ids[5]));
    EXPECT_EQ(table.size(), UNREAD_EVENTS_CAPACITY);
    EXPECT_TRUE(table.contains(ids[0]));

    table.insert(make(now));
    EXPECT_EQ(table.size(), UNREAD_EVENTS_CAPACITY);
    EXPECT_FALSE(table.contains(ids[0]));
    EXPECT_TRUE(table.contains(ids[1]));
    EXPECT_TRUE(table.contains(ids[5]));
}

TEST_F(UnreadEventsTest, CopyListsEventsInArrivalOrder) {
    const Event a = make(now);
    const Event b = make(now);
    // Inserted in the reverse of creation order, to tell the two orders apart.
    table.insert(b);
    table.insert(a);
    const auto events = table.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], b);
    EXPECT_EQ(events[1], a);
}

}  // namespace
}  // namespace veyd2
