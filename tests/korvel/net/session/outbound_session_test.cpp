/*
 * Checks the slots that keep a node connected to addresses from its hosts store: how they choose
 * and convert an address, what they do on failure, and how they look for more when the store has
 * nothing to offer. A test launches the remote side first and waits for its port, then launches
 * the node under test with the addresses its store begins with. Results are read from the slots'
 * report, the store and the log. With several slots it is open which one takes an address, so
 * those tests accept any numbering.
 */
#include "korvel/net/session/outbound_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/net/session/session_testing.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using log::Level;
using nlohmann::json;
using testing::TestNode;

constexpr const char* kTarget = "net::outbound_session";

class OutboundSessionTest : public testing::SessionTest {
protected:
    // Any `hosts` given are the addresses the new node's store begins with, as in the direct calls
    // to `launch` below.
    std::shared_ptr<TestNode> listener(const std::string& id, const Url& url, std::vector<Url> hosts = {}) {
        return launch(testing::listening_settings(id, url), std::move(hosts));
    }

    // Discovery is off unless asked for, so an idle slot does not question peers in tests that are
    // about something else.
    Settings slots(std::uint32_t count, bool discovery = false) {
        auto settings = testing::quick_settings("slots");
        settings.outbound_connections = count;
        settings.peer_discovery = discovery;
        return settings;
    }

    // Compares the whole list, so an additional connected slot fails the wait just as a missing
    // one does.
    bool wait_slots(const std::shared_ptr<TestNode>& node, std::vector<std::string> expected) {
        return run(testing::eventually([&]() -> asio::awaitable<bool> {
            co_return co_await testing::connected_slots(node->p2p) == expected;
        }));
    }

    // For messages that end in an error text which the test does not want to spell out.
    bool logged_starting(const std::string& prefix) {
        const auto lines = testing::messages(log_, kTarget);
        return std::any_of(lines.begin(), lines.end(), [&](const auto& m) { return m.starts_with(prefix); });
    }

    veyd_test::LogCapture log_{Level::Debug};
};

TEST_F(OutboundSessionTest, FillsASlotFromTheHostsStoreAndDropsTheAddressThatFails) {
    const auto live = testing::loopback(testing::free_port());
    const auto dead = testing::loopback(testing::free_port());
    auto remote = listener("remote", live);
    ASSERT_TRUE(run(testing::listening(live.port().value())));
    // One slot for each address, so the failing address does not depend on the live slot ending
    // first.
    auto node = launch(slots(2), {live, dead});

    ASSERT_TRUE(wait_slots(node, {live.str()}));
    // A failed dial is what removes the address, and it may end after the other slot has
    // connected, hence the polling.
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return !co_await testing::hosts_contain(node->p2p, dead);
    })));
    EXPECT_TRUE(logged_starting("Unable to connect to outbound [" + dead.str() + "]: "));
    // Either slot may have drawn the dead address.
    EXPECT_TRUE(testing::logged(log_, Level::Error, kTarget, "#0 slot connection failed: Connection failed") ||
                testing::logged(log_, Level::Error, kTarget, "#1 slot connection failed: Connection failed"));
    // The failed slot went back to open and finds nothing more to dial.
    const auto report = run(node->info())["session_outbound"]["slots"];
    ASSERT_EQ(report.size(), 2u);
    // Finds the connected slot, so that `1 - busy` is the other one: if slot 0 is connected,
    // `busy` is 0 and slot 1 must be open.
    const int busy = report[0]["state"] == "connected" ? 0 : 1;
    EXPECT_EQ(report[1 - busy], json({{"addr", nullptr}, {"channel", nullptr}, {"state", "open"}}));

    // A peer that goes away ends the pass.
    run(remote->shutdown());
    // The remote's shutdown reaches this node as the stop of its channel, which must be reported
    // under the number of the slot that held it.
    ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "#" + std::to_string(busy) + " slot disconnected"));
    run(node->shutdown());
}

TEST_F(OutboundSessionTest, ZeroSlotsStartNothing) {
    auto node = launch(slots(0));
    ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "Starting 0 outbound connection slots."));
    // The report holds an empty array rather than null or no key at all.
    EXPECT_EQ(run(node->info())["session_outbound"]["slots"], json::array());
    run(node->shutdown());
}

TEST_F(OutboundSessionTest, AddressOfAnotherTransportIsDialledWithEachAcceptedOne) {
    const auto live = testing::loopback(testing::free_port());
    auto remote = listener("remote", live);
    ASSERT_TRUE(run(testing::listening(live.port().value())));
    const auto tls_form = *Url::parse("tls://127.0.0.1:" + std::to_string(live.port().value()));
    auto node = launch(slots(1), {tls_form});

    ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "#0 connected to outbound [" + live.str() + "]"));
    EXPECT_TRUE(testing::logged(log_, Level::Warn, kTarget,
                         "#0 address " + tls_form.str() +
                             " transport is not in accepted outbound transports, will try with: [Tcp(None)]"));
    run(node->shutdown());
    run(remote->shutdown());
}

TEST_F(OutboundSessionTest, EmptySlotAsksAConnectedPeerForAddresses) {
    const auto hub = testing::loopback(testing::free_port());
    const auto target = testing::loopback(testing::free_port());
    auto far = listener("far", target);
    auto middle = listener("middle", hub);
    ASSERT_TRUE(run(testing::listening(hub.port().value())));
    auto settings = slots(1, true);
    // The manual session connects to the hub, which gives the slot a peer to question without a
    // connection of its own.
    settings.peers = {hub};
    auto node = launch(std::move(settings));
    // With only its manual peer known, the slot looks for more in vain.
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return co_await node->p2p->exists(hub);
    })));
    // Waiting for a question first proves that the slot had run out of addresses before the hub
    // learns of the target.
    ASSERT_TRUE(log_.wait_for(Level::Debug, kTarget, "#0 Asking peer: " + hub.str()));

    // Learnt only now, the address reaches the slot through the next question.
    run(middle->p2p->hosts()->store({target}));
    // The node was never given the target, so it can have come only from the hub's answer.
    EXPECT_TRUE(wait_slots(node, {target.str()}));
    EXPECT_TRUE(testing::logged(log_, Level::Debug, kTarget, "#0 No available address found, entering peer discovery mode."));
    EXPECT_TRUE(testing::logged(log_, Level::Debug, kTarget, "#0 Discovery mode ended."));
}

// "tls://x" in the store is dialled as "tcp://x" here: the slot that holds
// it keeps it pending, so the others find nothing to dial.
TEST_F(OutboundSessionTest, AnEntryDialledInAnotherFormTakesOneSlotOnly) {
    const auto live = testing::loopback(testing::free_port());
    auto remote = listener("remote", live);
    ASSERT_TRUE(run(testing::listening(live.port().value())));
    const auto tls_form = *Url::parse("tls://127.0.0.1:" + std::to_string(live.port().value()));
    auto node = launch(slots(3), {tls_form});

    // Once a slot holds the connection, every other slot has looked again.
    const auto since_connected = [&] {
        auto lines = testing::messages(log_, kTarget);
        const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& m) {
            return m.ends_with(" connected to outbound [" + live.str() + "]");
        });
        // Keeps the lines after the first connect, or none while no slot has connected yet.
        // Earlier lines are left out because the slots may well have searched before that point.
        return std::vector<std::string>(first == lines.end() ? lines.end() : first + 1, lines.end());
    };
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        const auto lines = since_connected();
        std::size_t looked = 0;
        for (int slot = 0; slot < 3; ++slot) {
            const auto mine = [&](const std::string& m) {
                // Either line shows that the slot made another pass. Counting a wrong dial as well
                // lets the wait end, so that the check below reports it instead of a time-out
                // here.
                return m == "Retrying connect slot #" + std::to_string(slot) ||
                       m.starts_with("#" + std::to_string(slot) + " processing outbound");
            };
            looked += std::any_of(lines.begin(), lines.end(), mine) ? 1 : 0;
        }
        // Two of the three slots are enough: the third holds the connection and has no reason to
        // look again.
        co_return looked >= 2;
    })));
    const auto lines = since_connected();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& m) { return m.find(" processing outbound") != std::string::npos; }),
              0);
    // The remote lists the channel once its own side has registered it.
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        const auto info = co_await remote->info();
        co_return !info["session_inbound"]["connected"].empty();
    })));
    EXPECT_EQ(run(remote->info())["session_inbound"]["connected"].size(), 1u);
}

// The handshake refuses a peer without a version (which itself accepts any):
// the peer leaves the store in the form it had there, not in the form it was
// dialled in.
TEST_F(OutboundSessionTest, ARefusedPeerLeavesTheStoreInItsStoredForm) {
    const auto live = testing::loopback(testing::free_port());
    auto settings = testing::listening_settings("remote", live);
    settings.app_version = std::nullopt;
    auto remote = launch(std::move(settings));
    ASSERT_TRUE(run(testing::listening(live.port().value())));
    const auto tls_form = *Url::parse("tls://127.0.0.1:" + std::to_string(live.port().value()));
    auto node = launch(slots(1), {tls_form});

    // The TCP connect succeeds and the handshake then fails, so the slot reports a stopped channel
    // and not a failed connection.
    ASSERT_TRUE(log_.wait_for(Level::Error, kTarget, "#0 slot connection failed: Channel stopped"));
    EXPECT_FALSE(run(testing::hosts_contain(node->p2p, tls_form)));
}

TEST_F(OutboundSessionTest, AnAddressOfNoTransportLeavesTheStore) {
    const auto foreign = *Url::parse("foo://127.0.0.1:1");
    auto node = launch(slots(1), {foreign});
    // No accepted transport can stand in for this scheme, so the slot fails before it dials, and
    // the address must still be dropped.
    ASSERT_TRUE(log_.wait_for(Level::Error, kTarget, "#0 slot connection failed: Unsupported network transport: foo"));
    EXPECT_FALSE(run(testing::hosts_contain(node->p2p, foreign)));
}

// A slot whose channel stops says so at once, not at its next pass.
TEST_F(OutboundSessionTest, AStoppedChannelLeavesItsSlotOpen) {
    const auto live = testing::loopback(testing::free_port());
    auto remote = listener("remote", live);
    ASSERT_TRUE(run(testing::listening(live.port().value())));
    auto settings = slots(1);
    // Puts the default retry interval in place of the quick one of the tests, so that a short wait
    // between passes cannot pass for an immediate report.
    settings.outbound_retry_seconds = kDefaultOutboundRetrySeconds;
    auto node = launch(std::move(settings), {live});
    ASSERT_TRUE(wait_slots(node, {live.str()}));

    // Copies the pointer out while the map is locked. The guard ends with this coroutine, so the
    // map is free again when the stop below has the channel removed from it.
    const auto channel = run([&]() -> asio::awaitable<ChannelPtr> {
        const auto map = co_await node->p2p->channels().lock();
        co_return map->at(live);
    }());
    run(channel->stop());
    ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "#0 slot disconnected"));
    // Checked right after the log line, so the slot must have cleared its address and channel
    // before it logged the disconnect.
    EXPECT_EQ(run(node->info())["session_outbound"]["slots"],
              json::array({json({{"addr", nullptr}, {"channel", nullptr}, {"state", "open"}})}));
}

}  // namespace
}  // namespace korvel::net
