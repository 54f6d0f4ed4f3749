/*
 * Checks the loop that keeps a connection to a configured peer: it dials again after a loss,
 * suspends the peer after a number of failures, and gives up on an address it cannot dial. One
 * node is launched with a single peer URL, and the tests watch its channel map and its log lines.
 * The remote side is a listening node, or nothing at all where failures are wanted.
 */
#include "korvel/net/session/manual_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "korvel/net/session/session_testing.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using log::Level;
using testing::TestNode;

constexpr const char* kTarget = "net::manual_session";

class ManualSessionTest : public testing::SessionTest {
protected:
    // Launches a node whose configured peer list is just `peer`. The redial test uses the default
    // `limit` of 0 and the failure tests use 2.
    std::shared_ptr<TestNode> keeper(const Url& peer, std::uint32_t limit = 0) {
        auto settings = testing::quick_settings("keeper");
        settings.peers = {peer};
        settings.manual_attempt_limit = limit;
        return launch(std::move(settings));
    }

    // Polls for the presence or the absence of the peer's channel, as `connected` asks, so one
    // helper serves both the connect and the loss.
    bool wait_connected(const std::shared_ptr<TestNode>& node, const Url& peer, bool connected) {
        return run(testing::eventually([&]() -> asio::awaitable<bool> {
            co_return co_await node->p2p->exists(peer) == connected;
        }));
    }

    std::size_t count(Level level, const std::string& message) { return testing::count(log_, level, kTarget, message); }

    veyd_test::LogCapture log_{Level::Debug};
};

TEST_F(ManualSessionTest, DialsThePeerAgainAfterItRestarts) {
    const auto url = testing::loopback(testing::free_port());
    auto remote = launch(testing::listening_settings("remote", url));
    auto node = keeper(url);
    ASSERT_TRUE(wait_connected(node, url, true));

    run(remote->shutdown());
    // The loss must be seen before the restart; otherwise the last wait could be met by the old
    // channel that is still in the map.
    ASSERT_TRUE(wait_connected(node, url, false));
    // The old listener is closed once nothing accepts on its port.
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return !co_await testing::accepts(url.port().value());
    })));
    auto restarted = launch(testing::listening_settings("restarted", url));

    ASSERT_TRUE(wait_connected(node, url, true));
    // The id is learnt from the peer, so it proves that the channel leads to the second node and
    // is not a leftover of the first.
    EXPECT_EQ(run(node->p2p->channels().lock())->at(url)->remote_node_id(), "restarted");
    EXPECT_GE(count(Level::Info, "Connected to manual outbound [" + url.str() + "]"), 2u);
    run(node->shutdown());
    run(restarted->shutdown());
}

TEST_F(ManualSessionTest, SuspendsThePeerAfterTheAttemptLimit) {
    // The port was free and nobody listens on it, so each dial fails.
    const auto dead = testing::loopback(testing::free_port());
    auto node = keeper(dead, 2);

    ASSERT_TRUE(log_.wait_for(Level::Warn, kTarget, "Suspending manual connection to [" + dead.str() + "] after 2 failed attempts."));
    // An exact count shows that the limit bounds the dials themselves, with no third one before
    // the suspension.
    EXPECT_EQ(count(Level::Info, "Connecting to manual outbound [" + dead.str() + "]"), 2u);
    run(node->shutdown());
}

TEST_F(ManualSessionTest, FailedRegistrationIsLoggedAndCountsAsAnAttempt) {
    const auto url = testing::loopback(testing::free_port());
    auto settings = testing::listening_settings("incompatible", url);
    // The TCP connect succeeds but this version makes the handshake fail, so the failure comes
    // from the registration and not from the dial.
    settings.app_version = "9.9.9";
    auto remote = launch(std::move(settings));
    auto node = keeper(url, 2);

    ASSERT_TRUE(log_.wait_for(Level::Warn, kTarget, "Suspending manual connection to [" + url.str() + "] after 2 failed attempts."));
    // Two registration failures match the limit of 2, so they count just as failed connects do.
    EXPECT_EQ(count(Level::Warn, "Unable to register manual outbound [" + url.str() + "]: Channel stopped"), 2u);
    EXPECT_FALSE(run(node->p2p->exists(url)));
    run(node->shutdown());
    run(remote->shutdown());
}

TEST_F(ManualSessionTest, UnsupportedSchemeEndsThePeerLoopWithALogLine) {
    const auto url = *Url::parse("http://127.0.0.1:1");
    auto node = keeper(url);

    // No attempt limit is passed here: the scheme itself ends the loop.
    ASSERT_TRUE(log_.wait_for(Level::Warn, kTarget,
                  "Giving up manual connection to [" + url.str() + "]: Unsupported network transport: http"));
    EXPECT_EQ(run(node->info())["session_manual"], nlohmann::json({{"key", 110}}));
    run(node->shutdown());
}

}  // namespace
}  // namespace korvel::net
