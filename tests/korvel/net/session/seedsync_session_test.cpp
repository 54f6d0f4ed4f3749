/*
 * Runs a node's start against real, dead and silent seeds on loopback and checks what it leaves in
 * the hosts store and in the log. The fixture's start_node returns only when the seed sync is
 * over, so most log checks can follow it without waiting. Silent seeds are fake servers that read
 * until the peer closes and then set an event. Which time-out ends such a seed depends on whether
 * the handshake or the query setting is shorter, and the tests set both sides of that.
 */
#include "korvel/net/session/seedsync_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <string>

#include "korvel/system/event.hpp"
#include "korvel/net/session/session_testing.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using log::Level;
using testing::TestNode;

constexpr const char* kTarget = "net::seedsync_session";

// Discards whatever arrives until a read fails, which includes the peer's orderly close. The error
// goes into `ec` instead of being thrown, so the loop ends normally and `closed` is still set. The
// coroutine owns the socket, which keeps the connection open on this side until then.
asio::awaitable<void> read_until_closed(asio::ip::tcp::socket socket, system::Event closed) {
    std::array<char, 256> buffer{};
    boost::system::error_code ec;
    while (!ec) {
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    }
    closed.set();
}

// A seed that accepts and never speaks; `closed` is set when we hang up.
veyd_test::FakeServer::Handler silent_seed(system::Event closed) {
    // The handler keeps its own copy of the event while the test waits on another, so this relies
    // on copies sharing their state.
    return [closed](asio::ip::tcp::socket socket) { return read_until_closed(std::move(socket), closed); };
}

class SeedSyncSessionTest : public testing::SessionTest {
protected:
    // Makes a node with these settings and runs its start, which is the seed sync.
    P2pPtr start_node(Settings settings) {
        // Uses make_node and not launch: no run task is spawned, so the sessions that belong to
        // the run don't add hosts or log lines.
        auto node = make_node(std::move(settings));
        EXPECT_TRUE(run(node->start(executor_)));
        return node;
    }

    // For lines that end in an error text which differs between systems; testing::logged needs the
    // whole message to be equal.
    bool logged_starting(Level level, const std::string& prefix) {
        for (const auto& r : log_.records()) {
            if (r.level == level && r.target == kTarget && r.message.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    veyd_test::LogCapture log_{Level::Debug};
};

TEST_F(SeedSyncSessionTest, BootstrapsFromTheSeedsAndLogsEachOutcome) {
    const auto seed_url = testing::loopback(testing::free_port());
    // Only the seed is given this address, so finding it in the newcomer's store shows that it
    // came over the seed channel.
    const auto known = *Url::parse("tcp://127.0.0.1:1");
    auto seed = launch(testing::listening_settings("seed", seed_url), {known});
    // Without this wait the newcomer could dial before the seed accepts, and seed #0 would fail
    // like the dead one.
    ASSERT_TRUE(run(testing::listening(seed_url.port().value())));
    const auto dead = testing::loopback(testing::free_port());
    system::Event hung_up;
    veyd_test::FakeServer silent(executor_->get_executor(), silent_seed(hung_up));
    const auto silent_url = testing::loopback(silent.port());

    auto settings = testing::quick_settings("newcomer");
    settings.seeds = {seed_url, dead, silent_url};
    // Shorter than the 5 seconds quick_settings allows for the query, so the silent seed ends with
    // a handshake failure and not with "timed out" for the whole seed.
    settings.channel_handshake_seconds = 1;
    auto node = start_node(std::move(settings));

    EXPECT_TRUE(run(testing::hosts_contain(node, known)));
    EXPECT_TRUE(run(testing::hosts_contain(node, seed_url)));
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "Connected seed #0 [" + seed_url.str() + "]"));
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "Seed #0 connected successfully"));
    EXPECT_TRUE(logged_starting(Level::Warn, "Failure contacting seed #1 [" + dead.str() + "]: "));
    EXPECT_TRUE(logged_starting(Level::Warn, "Seed #1 failed for reason "));
    EXPECT_TRUE(testing::logged(log_, Level::Warn, kTarget,
                         "Failure during seed sync session #2 [" + silent_url.str() + "]: Channel timed out"));
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "Disconnecting from seed #2 [" + silent_url.str() + "]"));
    // This line tells only that the connection was made: seed #2 gets it although its handshake
    // failed, while seed #1, which was never reached, gets the failure line.
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "Seed #2 connected successfully"));
    EXPECT_TRUE(testing::logged(log_, Level::Debug, kTarget, "SeedSyncSession::start() [END]"));
    // Every seed channel was closed again.
    EXPECT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return (co_await node->channels().lock())->empty();
    })));
    run(seed->shutdown());
}

TEST_F(SeedSyncSessionTest, SeedThatOutlastsTheQueryTimeOutIsDroppedAndHungUpOn) {
    system::Event hung_up;
    veyd_test::FakeServer silent(executor_->get_executor(), silent_seed(hung_up));
    auto settings = testing::quick_settings("newcomer");
    settings.seeds = {testing::loopback(silent.port())};
    settings.seed_query_timeout_seconds = 1;
    // The other way round from the test above: the query limit of 1 second runs out long before
    // the handshake limit of 60.
    settings.channel_handshake_seconds = 60;
    auto node = start_node(std::move(settings));

    EXPECT_TRUE(testing::logged(log_, Level::Error, kTarget, "Seed #0 timed out"));
    EXPECT_TRUE(testing::logged(log_, Level::Warn, kTarget, "Hosts pool still empty after seeding"));
    // Returns only when the fake seed has seen its connection close, which shows that the dropped
    // attempt did not leave the channel open.
    run(hung_up.wait());
}

TEST_F(SeedSyncSessionTest, ZeroQueryTimeOutEndsEveryAttemptAtOnce) {
    system::Event hung_up;
    veyd_test::FakeServer silent(executor_->get_executor(), silent_seed(hung_up));
    const auto url = testing::loopback(silent.port());
    auto settings = testing::quick_settings("newcomer");
    settings.seeds = {url};
    settings.seed_query_timeout_seconds = 0;
    auto node = start_node(std::move(settings));

    // The attempt is begun and then cut off before it connects, so the START line comes but the
    // "Connected" line does not. The event is not waited for, as there may never have been a
    // connection to close.
    EXPECT_TRUE(testing::logged(log_, Level::Debug, kTarget, "SeedSyncSession::start_seed(i=0) [START]"));
    EXPECT_TRUE(testing::logged(log_, Level::Error, kTarget, "Seed #0 timed out"));
    EXPECT_FALSE(testing::logged(log_, Level::Info, kTarget, "Connected seed #0 [" + url.str() + "]"));
}

TEST_F(SeedSyncSessionTest, WithoutSeedsOnlyTheOwnExternalAddressesAreStored) {
    const auto own = *Url::parse("tcp://127.0.0.1:2");
    auto settings = testing::quick_settings("alone");
    settings.external_addr = {own};
    auto node = start_node(std::move(settings));

    EXPECT_TRUE(testing::logged(log_, Level::Warn, kTarget, "Skipping seed sync process since no seeds are configured."));
    // Compares the whole list, so a stored address beyond the node's own would fail the test as
    // well.
    EXPECT_EQ(run(node->hosts()->load_all()), std::vector<Url>{own});
    EXPECT_FALSE(testing::logged(log_, Level::Debug, kTarget, "SeedSyncSession::start() [END]"));
}

}  // namespace
}  // namespace korvel::net
