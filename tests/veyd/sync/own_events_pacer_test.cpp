// The node's own events go to all peers together, at the pace at which the
// slowest peer announces them, their writers taking turns; a silent peer, a
// refused packet or a closed peer holds nobody back for long, and a backlog
// past its bytes goes out unpaced.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "veyd/sync/own_events_pacer.hpp"

namespace veyd2 {
namespace {

using korvel::net::OutgoingPacket;
using korvel::net::OutgoingPacketPtr;
using Clock = OwnEventsPacer::Clock;

EventHash id_of(int n) {
    EventHash id;
    id.bytes[0] = static_cast<std::uint8_t>(n);
    return id;
}

// Every event's packet is as long as the others, so a byte limit counts events.
OutgoingPacketPtr packet_of(int n) {
    return std::make_shared<const OutgoingPacket>("event", korvel_serial::Bytes(8, static_cast<std::uint8_t>(n)));
}

class OwnEventsPacerTest : public ::testing::Test {
protected:
    // What each peer has been offered, as event numbers in order.
    std::map<char, std::vector<int>> offered;
    std::map<char, bool> refuses;
    std::map<char, std::shared_ptr<void>> handles;
    Clock::time_point now{};
    std::unique_ptr<OwnEventsPacer> pacer;

    void make(std::size_t in_flight, std::size_t kept_events = 1'000) {
        const std::size_t bytes = packet_of(0)->wire().size();
        pacer = std::make_unique<OwnEventsPacer>(
            OwnEventsPacer::Limits{in_flight, std::chrono::seconds(1), kept_events * bytes}, [this] { return now; });
    }

    void open(char peer) {
        handles[peer] = pacer->open(static_cast<korvel::net::PacketSource>(peer), [this, peer](const OutgoingPacketPtr& p) {
            if (refuses[peer]) return false;
            offered[peer].push_back(std::to_integer<int>(p->wire().back()));
            return true;
        });
    }

    void publish(int from, int to, std::uint64_t writer = 1) {
        for (int n = from; n <= to; ++n) ASSERT_TRUE(pacer->publish(id_of(n), packet_of(n), writer));
    }

    void announce(char peer, int n) { pacer->acknowledged(static_cast<korvel::net::PacketSource>(peer), id_of(n)); }
};

TEST_F(OwnEventsPacerTest, EventsGoToAllPeersTogetherAtTheSlowestPeersPace) {
    make(2);
    open('a');
    open('b');
    publish(1, 5);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2}));
    announce('a', 1);
    announce('a', 2);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2})) << "b has two in flight";
    announce('b', 2);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3}));
    announce('b', 9);  // never sent: frees nothing
    announce('b', 3);
    announce('b', 1);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3, 4})) << "a has two in flight";
    announce('a', 3);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(offered['b'], offered['a']);
}

// A writer's burst holds another writer's line back by one of its events.
TEST_F(OwnEventsPacerTest, WritersTakeTurns) {
    make(1);
    open('a');
    publish(1, 4, 7);
    publish(5, 5, 8);
    publish(6, 6, 7);
    for (int n : {1, 2, 5, 3, 4}) announce('a', n);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 5, 3, 4, 6}));
}

TEST_F(OwnEventsPacerTest, WithNoPeerOpenNothingIsKept) {
    make(1);
    EXPECT_FALSE(pacer->publish(id_of(1), packet_of(1), 1));
    open('a');
    publish(2, 3);
    handles.clear();
    EXPECT_FALSE(pacer->publish(id_of(4), packet_of(4), 1));
    open('b');
    publish(5, 5);
    EXPECT_EQ(offered['a'], (std::vector<int>{2}));
    EXPECT_EQ(offered['b'], (std::vector<int>{5})) << "the waiting 3 went with the last peer";
}

TEST_F(OwnEventsPacerTest, APeerThatKeepsAnEventUnannouncedPastItsWaitIsNotWaitedForAgain) {
    make(1);
    open('a');
    open('b');
    publish(1, 3);
    announce('a', 1);
    now += std::chrono::milliseconds(999);
    publish(4, 4);
    EXPECT_EQ(offered['a'], (std::vector<int>{1}));
    now += std::chrono::milliseconds(1);
    publish(5, 5);
    EXPECT_EQ(offered['b'], (std::vector<int>{1, 2})) << "b is let go; a paces alone";
    announce('b', 1);
    announce('a', 2);
    EXPECT_EQ(offered['b'], (std::vector<int>{1, 2, 3}));
    announce('a', 3);
    announce('a', 4);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(offered['b'], offered['a']);
}

TEST_F(OwnEventsPacerTest, ARefusedPacketOrAClosedPeerHoldsNobodyBack) {
    make(1);
    open('a');
    open('b');
    refuses['b'] = true;
    publish(1, 2);
    EXPECT_EQ(offered['a'], (std::vector<int>{1}));
    refuses['b'] = false;
    announce('a', 1);
    EXPECT_EQ(offered['b'], (std::vector<int>{2}));
    publish(3, 3);
    handles.erase('b');
    announce('a', 2);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3}));
}

TEST_F(OwnEventsPacerTest, PastTheKeptBytesTheOldestOfTheFullestLaneGoOutUnpaced) {
    make(1, 2);
    open('a');
    publish(1, 1);
    publish(9, 9, 2);
    publish(2, 4);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3})) << "9 and 4 wait";
    announce('a', 2);  // went unpaced: frees nothing
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3}));
    announce('a', 1);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3, 9})) << "the other writer's turn";
    announce('a', 9);
    EXPECT_EQ(offered['a'], (std::vector<int>{1, 2, 3, 9, 4}));
}

}  // namespace
}  // namespace veyd2
