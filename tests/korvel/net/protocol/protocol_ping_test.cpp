#include "korvel/net/protocol/protocol_ping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../p2p_testing.hpp"

namespace korvel::net::testing {
namespace {

using korvel::log::Level;

class ProtocolPingTest : public NetTest {
protected:
    // The ping protocol of a node with this heartbeat on the local end of a
    // link; the test plays the remote end by hand.
    void start_ping(std::uint32_t heartbeat_seconds) {
        Settings settings = test_settings();
        settings.channel_heartbeat_seconds = heartbeat_seconds;
        node_ = node(settings);
        link_ = link_with(node_->settings());
        protocol_ = run(ProtocolPing::init(link_.local, node_)).value();
        pings_.emplace(subscribe<PingMessage>(link_.remote));
        pongs_.emplace(subscribe<PongMessage>(link_.remote));
        start(link_);
        ASSERT_TRUE(run(protocol_->start(executor_)).has_value());
    }

    P2pPtr node_;
    Link link_;
    ProtocolBasePtr protocol_;
    std::optional<MessageSubscription<PingMessage>> pings_;
    std::optional<MessageSubscription<PongMessage>> pongs_;
};

TEST_F(ProtocolPingTest, PingsAfterEachPauseWhileThePeerEchoes) {
    start_ping(1);
    EXPECT_EQ(protocol_->name(), "ProtocolPing");
    for (int round = 0; round < 2; ++round) {
        send(link_.remote, PongMessage{next(*pings_).nonce});
    }
    next(*pings_);  // a third ping: both echoes were taken
    const auto lines = messages(log_, "net::protocol_ping::run_ping_pong()");
    const auto received = std::count_if(lines.begin(), lines.end(), [&](const std::string& m) {
        return m.starts_with("Received Pong message ") &&
               m.ends_with("ms from [" + link_.local->address().debug() + "]");
    });
    EXPECT_EQ(received, 2);
}

TEST_F(ProtocolPingTest, AWrongNonceStopsTheChannel) {
    start_ping(1);
    send(link_.remote, PongMessage{next(*pings_).nonce + 1});
    wait_stopped(link_.local);
    EXPECT_TRUE(logged(log_, Level::Error, "net::protocol_ping::run_ping_pong()",
                         "Wrong nonce for ping reply. Disconnecting from channel."));
    // The connection closed with the stop, though the test still holds the
    // channel: the peer's end sees it go.
    wait_stopped(link_.remote);
    EXPECT_TRUE(logged(log_, Level::Info, "net::channel::main_receive_loop()",
                         "Inbound connection " + link_.remote->address().str() + " disconnected"));
}

TEST_F(ProtocolPingTest, EveryPingGetsOnePongWithItsNonceBeforeTheOwnFirstPing) {
    start_ping(3600);
    for (std::uint32_t nonce : {7U, 7U, 0xFFFFFFFFU}) {
        send(link_.remote, PingMessage{nonce});
        EXPECT_EQ(next(*pongs_).nonce, nonce);
    }
    EXPECT_FALSE(arrived(*pongs_));
    EXPECT_FALSE(arrived(*pings_));
    const auto replies = messages(log_, "net::protocol_ping::reply_to_ping()");
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "Sent Pong reply"), 3);
}

}  // namespace
}  // namespace korvel::net::testing
