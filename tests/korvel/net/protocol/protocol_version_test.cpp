/*
 * Runs the version handshake on one or both ends of a link. Each end sends a version message with
 * its node id and a verack with its app version, and needs both from its peer. Most tests create
 * the handshake, start the link, send the peer's messages by hand and only then call run, so those
 * messages are already on their way when it begins. A refusal shows in three places: run returns
 * ChannelStopped, the channel no longer sends, and the peer is gone from hosts_; a timeout leaves
 * the channel usable.
 */
#include "korvel/net/protocol/protocol_version.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../p2p_testing.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/hosts/hosts.hpp"

namespace korvel::net::testing {
namespace {

using korvel::log::Level;

// A refused app version is logged under this target, although it came from the peer; an over-long
// node id is logged under recv_version.
constexpr const char* kSendTarget = "net::protocol_version::send_version()";

// A missing app_version means that the node has none set, which is a case of its own and not the
// same as an empty string from the peer.
SettingsPtr with(std::optional<std::string> app_version, std::uint32_t handshake_seconds = 4,
                 std::vector<Url> seeds = {}) {
    Settings s = test_settings();
    s.app_version = std::move(app_version);
    s.channel_handshake_seconds = handshake_seconds;
    s.seeds = std::move(seeds);
    return std::make_shared<const Settings>(std::move(s));
}

class ProtocolVersionTest : public NetTest {
protected:
    // One store for the whole test, so tests that loop over cases have to remove their peer after
    // each round.
    HostsPtr hosts_ = Hosts::make(true);

    // hosts_addr is the address under which the peer is removed from the store, by default the
    // channel's. The result is unwrapped here, so a test that expects make to fail has to call it
    // directly.
    ProtocolVersionPtr handshake(const ChannelPtr& channel, SettingsPtr settings,
                                 std::optional<Url> hosts_addr = std::nullopt) {
        return run(ProtocolVersion::make(channel, std::move(settings), hosts_,
                                         hosts_addr.value_or(channel->address())))
            .value();
    }
};

TEST_F(ProtocolVersionTest, BothSidesAdmitEachOtherWhicheverStartsFirst) {
    for (bool remote_first : {false, true}) {
        auto l = link();
        // Both handshakes are made before the link starts, so the version that arrives before the
        // second one runs finds its receiver in place.
        auto local = handshake(l.local, with("0.4.0"));
        Settings remote_settings = test_settings();
        remote_settings.node_id = "remote-node";
        auto remote = handshake(l.remote, std::make_shared<const Settings>(remote_settings));
        // Seen by the side that has not started yet: its peer's version is out.
        auto first_version = subscribe<VersionMessage>(remote_first ? l.local : l.remote);
        start(l);
        auto& first = remote_first ? remote : local;
        auto& second = remote_first ? local : remote;
        // Runs in the background, because it cannot finish until the other side has answered.
        // Waiting for it here would block the test for good or until the timeout.
        auto first_done =
            asio::co_spawn(executor_->new_strand(), first->run(executor_), asio::use_future);
        // Holds the second side back until the first one's version has arrived, which fixes the
        // starting order that this round is about.
        next(first_version);
        EXPECT_TRUE(run(second->run(executor_)).has_value());
        EXPECT_TRUE(first_done.get().has_value());
        EXPECT_EQ(l.local->remote_node_id(), "remote-node");
        EXPECT_EQ(l.remote->remote_node_id(), "local-node");
    }
}

TEST_F(ProtocolVersionTest, VerackBeforeTheOwnVersionArrivedIsAccepted) {
    auto l = link();
    auto local = handshake(l.local, with("0.4.0"));
    auto version = subscribe<VersionMessage>(l.remote);
    auto verack = subscribe<VerackMessage>(l.remote);
    start(l);
    // Sent in reverse of the usual order, and both before run.
    send(l.remote, VerackMessage{"0.4.2"});
    send(l.remote, VersionMessage{"peer"});
    EXPECT_TRUE(run(local->run(executor_)).has_value());
    EXPECT_EQ(next(version).node_id, "local-node");
    EXPECT_EQ(next(verack).app_version, "0.4.0");
}

// The peer's "verack" against the own 0.4.0: accepted or refused, and how.
TEST_F(ProtocolVersionTest, ChecksMajorAndMinorOfThreeDotSeparatedParts) {
    struct Case {
        const char* theirs;
        const char* error_line;  // null: accepted
    };
    const Case cases[] = {
        {"0.4.7", nullptr},
        {"0.5.0", "Wrong app version"},
        {"1.4.0", "Wrong app version"},
        {"0.4", "Malformed version detected. Disconnecting from channel."},
        {"0.4.0.1", "Malformed version detected. Disconnecting from channel."},
        {"", "Malformed version detected. Disconnecting from channel."},
    };
    for (const auto& c : cases) {
        auto l = link();
        const Url peer = l.local->address();
        // Put into the store first, so that a refusal can be seen by its removal.
        run(hosts_->store({peer}));
        auto local = handshake(l.local, with("0.4.0"));
        start(l);
        send(l.remote, VersionMessage{"peer"});
        send(l.remote, VerackMessage{c.theirs});
        auto result = run(local->run(executor_));
        const bool still_known = run(hosts_->load_all()).size() == 1;
        if (c.error_line == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.theirs;
            EXPECT_TRUE(still_known) << c.theirs;
        } else {
            ASSERT_FALSE(result.has_value()) << c.theirs;
            EXPECT_EQ(result.error(), Error(ErrorTag::ChannelStopped)) << c.theirs;
            EXPECT_FALSE(still_known) << c.theirs;
            // The send fails because the refusal has stopped the channel.
            EXPECT_FALSE(run(l.local->send(PingMessage{1})).has_value()) << c.theirs;
            // The table holds a short key for this line, since the full text contains the peer's
            // address, which is known only once the link exists.
            const std::string line =
                std::string(c.error_line) == "Wrong app version"
                    ? "Wrong app version from (" + peer.str() + "). Disconnecting from channel."
                    : c.error_line;
            EXPECT_TRUE(logged(log_, Level::Error, kSendTarget, line)) << c.theirs;
        }
        // An accepted peer is still stored; left there, it would spoil the next round's check for
        // exactly one entry.
        run(hosts_->remove(peer));
    }
}

// Over kMaxHandshakeText bytes, a node id or a version is malformed, whoever
// sends it; at the bound it passes. The peer leaves the store under the
// address it has there, which may not be the channel's.
TEST_F(ProtocolVersionTest, OverLongNodeIdOrVersionIsMalformed) {
    // "0.4." takes 4 bytes and the sevens fill the rest, so the text is exactly kMaxHandshakeText
    // long; one more "7" makes it one byte too long. Its three parts still match 0.4, so only the
    // length can cause a refusal.
    const std::string at_bound_version = "0.4." + std::string(kMaxHandshakeText - 4, '7');
    const Url seed = *Url::parse("tcp://seed.example:1");
    struct Case {
        const char* name;
        std::string node_id;
        std::string version;
        bool from_seed;
        const char* target;  // of the error line; null: accepted
    };
    const Case cases[] = {
        {"long id", std::string(kMaxHandshakeText + 1, 'n'), "0.4.0", false, "net::protocol_version::recv_version()"},
        {"long version", "peer", at_bound_version + "7", false, kSendTarget},
        {"long version from a seed", "peer", at_bound_version + "7", true, kSendTarget},
        {"both at the bound", std::string(kMaxHandshakeText, 'n'), at_bound_version, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkOptions options;
        // With this address the channel counts as one to a seed. Seeds are spared the version
        // comparison, but not the length check.
        if (c.from_seed) options.local_address = seed;
        auto l = link(options);
        // Differs from the channel's address in scheme and host, so the removal succeeds only if
        // the handshake uses the address passed to it.
        const Url stored_as = *Url::parse("tls://peer.example:1");
        run(hosts_->store({stored_as}));
        auto local = handshake(l.local, with("0.4.0", 4, {seed}), stored_as);
        start(l);
        send(l.remote, VersionMessage{c.node_id});
        send(l.remote, VerackMessage{c.version});
        auto result = run(local->run(executor_));
        const bool still_known = !run(hosts_->load_all()).empty();
        if (c.target == nullptr) {
            EXPECT_TRUE(result.has_value());
            EXPECT_TRUE(still_known);
            EXPECT_EQ(l.local->remote_node_id(), c.node_id);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), Error(ErrorTag::ChannelStopped));
            EXPECT_FALSE(still_known);
            EXPECT_FALSE(run(l.local->send(PingMessage{1})).has_value());
            EXPECT_TRUE(logged(log_, Level::Error, c.target, "Malformed version detected. Disconnecting from channel."));
            // An over-long id is refused before it is recorded on the channel, so the channel's id
            // stays empty.
            if (c.node_id.size() > kMaxHandshakeText) {
                EXPECT_EQ(l.local->remote_node_id(), "");
            }
        }
        run(hosts_->remove(stored_as));
    }
}

TEST_F(ProtocolVersionTest, SeedsAndAnUnsetOwnVersionSkipTheCheck) {
    {
        LinkOptions options;
        options.local_address = *Url::parse("tcp://seed.example:1");
        auto l = link(options);
        // The channel's address is in the seeds list, which is what lets the empty version pass
        // here; from an ordinary peer it is malformed.
        auto local = handshake(l.local, with("0.4.0", 4, {*Url::parse("tcp://seed.example:1")}));
        start(l);
        send(l.remote, VersionMessage{"seed"});
        send(l.remote, VerackMessage{""});
        EXPECT_TRUE(run(local->run(executor_)).has_value());
    }
    {
        auto l = link();
        // Without an own version there is nothing to compare with: 9.9 passes although it has just
        // two parts, and the own verack carries an empty text.
        auto local = handshake(l.local, with(std::nullopt));
        auto verack = subscribe<VerackMessage>(l.remote);
        start(l);
        send(l.remote, VersionMessage{"peer"});
        send(l.remote, VerackMessage{"9.9"});
        EXPECT_TRUE(run(local->run(executor_)).has_value());
        EXPECT_EQ(next(verack).app_version, "");
        EXPECT_TRUE(logged(log_, Level::Debug, kSendTarget, "App version not set, ignoring received"));
    }
}

TEST_F(ProtocolVersionTest, AStoppedChannelGetsNoHandshake) {
    auto l = link();
    run(l.local->stop());
    // Calls make directly, because handshake would unwrap the error that is expected here.
    auto made = run(ProtocolVersion::make(l.local, with("0.4.0"), hosts_, l.local->address()));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error(ErrorTag::ChannelStopped));
}

TEST_F(ProtocolVersionTest, APeerThatNeverSendsItsVersionTimesOut) {
    // Zero seconds also ends in a timeout; it does not mean waiting without a limit.
    for (std::uint32_t seconds : {0U, 1U}) {
        auto l = link();
        auto local = handshake(l.local, with("0.4.0", seconds));
        start(l);
        // The verack is supplied, so the missing version is the one thing that can hold up the
        // handshake.
        send(l.remote, VerackMessage{"0.4.0"});
        auto result = run(local->run(executor_));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Error(ErrorTag::ChannelTimeout));
        // The caller decides what becomes of the channel.
        EXPECT_TRUE(run(l.local->send(PingMessage{1})).has_value());
    }
}

}  // namespace
}  // namespace korvel::net::testing
