#include "veyd/chat/unread_events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "veyd/constants.hpp"

namespace veyd2 {
namespace {

class UnreadEventsTest : public ::testing::Test {
protected:
    Event make(std::uint64_t timestamp, std::uint8_t confirms = 1) {
        Event event;
        event.action = PrivMsgEvent{"n", std::to_string(next_++), "#t"};
        event.timestamp = timestamp;
        event.read_confirms = confirms;
        return event;
    }

    std::uint64_t now = 10'000'000;
    UnreadEvents table{[this] { return now; }};

private:
    std::uint64_t next_ = 0;
};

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
    event.read_confirms = 2;
    table.insert(event);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(event.hash())->read_confirms, 2);
    EXPECT_TRUE(table.inc_read_confirms(event.hash()));
}

TEST_F(UnreadEventsTest, ExpiresAnHourAfterArrivalOrTimestampWhicheverComesFirst) {
    constexpr std::uint64_t hour = UNREAD_EVENT_LIFETIME_MS;
    constexpr std::uint64_t ten_years = 87'600 * hour;
    struct Case {
        const char* name;
        std::uint64_t timestamp;  // at arrival, which is `now`
        std::uint64_t held_for;   // still held at arrival + held_for, gone 1 ms later
    };
    const std::uint64_t arrival = now;
    const Case cases[] = {
        {"dated now", arrival, hour},
        {"dated half an hour ago", arrival - hour / 2, hour / 2},
        {"dated exactly an hour ago", arrival - hour, 0},
        {"dated ten years ahead", arrival + ten_years, hour},
        {"dated at the top of the range", std::numeric_limits<std::uint64_t>::max(), hour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = arrival;
        UnreadEvents fresh([this] { return now; });
        const Event event = make(c.timestamp);
        fresh.insert(event);
        now = arrival + c.held_for;
        fresh.insert(make(now));
        EXPECT_TRUE(fresh.contains(event.hash()));
        now += 1;
        EXPECT_EQ(fresh.size(), 2u) << "nothing expires without an insert";
        fresh.insert(make(now));
        EXPECT_FALSE(fresh.contains(event.hash()));
    }
}

TEST_F(UnreadEventsTest, AnEventOlderThanAnHourIsStoredAndDroppedAtTheNextInsert) {
    const Event older = make(now - UNREAD_EVENT_LIFETIME_MS - 1);
    table.insert(older);
    EXPECT_TRUE(table.contains(older.hash()));
    table.insert(make(now));
    EXPECT_FALSE(table.contains(older.hash()));
}

TEST_F(UnreadEventsTest, AgainTheSameEventKeepsItsArrival) {
    Event event = make(now + 10 * UNREAD_EVENT_LIFETIME_MS);
    table.insert(event);
    const Event later = make(now);
    table.insert(later);
    now += UNREAD_EVENT_LIFETIME_MS;
    event.read_confirms = 2;
    table.insert(event);
    EXPECT_EQ(table.events(), (std::vector<Event>{event, later}));
    now += 1;
    table.insert(make(now));
    EXPECT_FALSE(table.contains(event.hash())) << "expires an hour after its first arrival";
}

TEST_F(UnreadEventsTest, FullTableDropsTheEventDatedFurthestAheadLatestArrivalFirst) {
    constexpr std::uint64_t ahead = 10 * UNREAD_EVENT_LIFETIME_MS;
    std::vector<EventHash> honest;
    const Event far_first = make(now + ahead);
    const Event nearer = make(now + ahead / 2);
    table.insert(far_first);
    table.insert(nearer);
    for (std::size_t i = 0; i + 3 < UNREAD_EVENTS_CAPACITY; ++i) {
        const Event event = make(now);
        honest.push_back(event.hash());
        table.insert(event);
    }
    const Event far_second = make(now + ahead);
    table.insert(far_second);
    // Replacing a held event is no arrival of a new one: nothing is dropped.
    table.insert(*table.find(honest[5]));
    ASSERT_EQ(table.size(), UNREAD_EVENTS_CAPACITY);

    const std::vector<EventHash> expected_drops{far_second.hash(), far_first.hash(), nearer.hash()};
    Event newest;
    for (const EventHash& dropped : expected_drops) {
        newest = make(now);
        table.insert(newest);
        EXPECT_EQ(table.size(), UNREAD_EVENTS_CAPACITY);
        EXPECT_FALSE(table.contains(dropped));
    }
    for (const EventHash& id : honest) EXPECT_TRUE(table.contains(id));
    // Among equally dated events the latest arrival goes.
    table.insert(make(now));
    EXPECT_FALSE(table.contains(newest.hash()));
    EXPECT_TRUE(table.contains(honest.back()));
}

TEST_F(UnreadEventsTest, CopyListsEventsInArrivalOrder) {
    const Event a = make(now);
    const Event b = make(now);
    table.insert(b);
    table.insert(a);
    const auto events = table.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], b);
    EXPECT_EQ(events[1], a);
}

}  // namespace
}  // namespace veyd2
