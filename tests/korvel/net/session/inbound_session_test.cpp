/*
 * Runs real nodes with listeners on loopback and connects other nodes or raw sockets to them, to
 * check who is accepted, listed, timed out and refused. What a node did is read from its info JSON
 * and from captured log lines. Nodes work in the background, so a test waits for a listener, a log
 * line or a polled state before it relies on it. The tests with a silent peer use plain TCP
 * sockets, because those connect without ever completing a handshake.
 */
#include "korvel/net/session/inbound_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/net/session/session_testing.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using log::Level;
using nlohmann::json;
using testing::TestNode;

constexpr const char* kTarget = "net::inbound_session";

using Socket = asio::ip::tcp::socket;

// A silent raw peer from `source`, a loopback address of its own.
asio::awaitable<Socket> connect_from(std::string source, std::uint16_t port) {
    Socket socket(co_await asio::this_coro::executor);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_return socket;
}

// Reads until the node closes the connection.
asio::awaitable<bool> closed_by_node(Socket& socket) {
    std::array<char, 512> buffer{};
    boost::system::error_code ec;
    while (!ec) {
        // The error goes into `ec` instead of being thrown, so it ends the loop and can be
        // examined afterwards. Bytes the node sends meanwhile are read and dropped.
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    }
    // An orderly close reads as end of file, but a socket closed with unread data may send a
    // reset, so both count as the node closing. Another error gives false.
    co_return ec == asio::error::eof || ec == asio::error::connection_reset;
}

std::string peer_url(const Socket& socket) {
    const auto local = socket.local_endpoint();
    return "tcp://" + local.address().to_string() + ":" + std::to_string(local.port());
}

class InboundSessionTest : public testing::SessionTest {
protected:
    json connected(const std::shared_ptr<TestNode>& node) { return run(node->info())["session_inbound"]["connected"]; }

    // Polls the node's own report until exactly `count` peers are listed. A registration or a
    // removal finishes some time after the connect or stop that caused it, so a single look could
    // come too early.
    bool wait_connected(const std::shared_ptr<TestNode>& node, std::size_t count) {
        return run(testing::eventually([&]() -> asio::awaitable<bool> {
            co_return (co_await node->info())["session_inbound"]["connected"].size() == count;
        }));
    }

    // A peer node that keeps a manual connection to `url`.
    std::shared_ptr<TestNode> dialer(const Url& url) {
        auto settings = testing::quick_settings("dialer");
        settings.peers = {url};
        return launch(std::move(settings));
    }

    // Refusals are logged at Debug, so a higher level here would make the limit test miss them.
    veyd_test::LogCapture log_{Level::Debug};
};

TEST_F(InboundSessionTest, ListsAnAcceptedPeerUnderItsListenerUntilItsChannelStops) {
    const auto url = testing::loopback(testing::free_port());
    auto node = launch(testing::listening_settings("listener", url));
    auto peer = dialer(url);

    ASSERT_TRUE(wait_connected(node, 1));
    const auto listed = connected(node);
    const auto entry = listed.begin();
    // Each entry maps the peer's address to a pair: the listener that accepted it, then the
    // details of its channel.
    EXPECT_EQ(entry.value()[0], json({{"accept_addr", url.str()}}));
    EXPECT_EQ(entry.value()[1]["remote_node_id"], "dialer");
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "#0 starting inbound session on " + url.str()));
    EXPECT_TRUE(testing::logged(log_, Level::Info, kTarget, "#0 connected inbound [" + entry.key() + "]"));

    // Stopped, the session accepts nobody new but keeps what it has.
    run(node->p2p->stop());
    // The run has to end before the port is probed; the listener may close a little later still,
    // which is why the probe is repeated.
    run(node->wait_run());
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return !co_await testing::accepts(url.port().value());
    })));
    EXPECT_EQ(connected(node).size(), 1u);

    // The channel outlived the session's stop, so it is the peer's departure that must empty the
    // list.
    run(peer->shutdown());
    EXPECT_TRUE(wait_connected(node, 0));
    run(node->shutdown());
}

TEST_F(InboundSessionTest, ListenerThatCannotBindEndsTheStartWhileTheOneBeforeItKeepsAccepting) {
    veyd_test::FakeServer taken(executor_->get_executor(), [](asio::ip::tcp::socket) -> asio::awaitable<void> {
        co_return;
    });
    const auto first = testing::loopback(testing::free_port());
    auto settings = testing::listening_settings("listener", first);
    // The fake server already holds this port, so the bind of the second listener fails. Listeners
    // are numbered from 0, which is why the error below begins with "#1".
    settings.inbound.push_back(testing::loopback(taken.port()));
    auto node = launch(std::move(settings));

    run(node->wait_run());
    ASSERT_TRUE(node->run_result().has_value());
    EXPECT_FALSE(*node->run_result());
    const auto errors = testing::messages(log_, kTarget);
    // Only the start of the line is compared, since what follows is the text of the bind error.
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](const std::string& m) { return m.starts_with("#1 error starting listener: "); }),
              errors.end());

    auto peer = dialer(first);
    EXPECT_TRUE(wait_connected(node, 1));
    run(peer->shutdown());
    // The run task has ended, so only a direct stop ends the listener that runs.
    auto inbound = run(node->p2p->session_inbound());
    run(inbound->stop());
    run(node->shutdown());
}

TEST_F(InboundSessionTest, WithoutListenUrlsItSaysSoAndReportsNothing) {
    auto node = launch(testing::quick_settings("quiet"));
    ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "Not configured for accepting incoming connections."));
    EXPECT_EQ(connected(node), json::object());
    run(node->shutdown());
}

TEST_F(InboundSessionTest, PeerThatNeverShakesHandsIsDisconnectedAndNeverListed) {
    const auto url = testing::loopback(testing::free_port());
    auto settings = testing::listening_settings("listener", url);
    // Keeps the test short: the silent peer is dropped when its handshake runs out of time.
    settings.channel_handshake_seconds = 1;
    auto node = launch(std::move(settings));
    // The silent connect below is made once and not retried, so the port must be accepting first.
    ASSERT_TRUE(run(testing::listening(url.port().value())));

    // Reads until the node closes the connection: that is the stop.
    const bool closed = run([&]() -> asio::awaitable<bool> {
        asio::ip::tcp::socket silent(co_await asio::this_coro::executor);
        co_await silent.async_connect({asio::ip::make_address("127.0.0.1"), url.port().value()},
                                      asio::use_awaitable);
        std::array<char, 512> buffer{};
        boost::system::error_code ec;
        while (!ec) {
            co_await silent.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return ec == asio::error::eof || ec == asio::error::connection_reset;
    }());
    EXPECT_TRUE(closed);
    EXPECT_EQ(connected(node), json::object());
    run(node->shutdown());
}

// Admitted peers never shake hands here, so they keep their places; each
// comes from a loopback address of its own choosing (not 127.0.0.1, where the
// listening probes come from).
TEST_F(InboundSessionTest, PeersBeyondTheLimitsAreClosedAtOnce) {
    const auto url = testing::loopback(testing::free_port());
    auto settings = testing::listening_settings("listener", url);
    // Far longer than the test takes, so no handshake time-out frees a place while the limits are
    // being filled.
    settings.channel_handshake_seconds = 600;
    auto node = launch(std::move(settings));
    const auto port = url.port().value();
    ASSERT_TRUE(run(testing::listening(port)));

    std::vector<Socket> admitted;
    const auto admit = [&](const std::string& source) {
        auto socket = run(connect_from(source, port));
        // Waiting for each line before the next connect makes sure the peer has been counted, so
        // the first refusal falls exactly where the test expects it.
        ASSERT_TRUE(log_.wait_for(Level::Info, kTarget, "#0 connected inbound [" + peer_url(socket) + "]"));
        // The socket has to stay open, as closing it would end the channel and release its place.
        admitted.push_back(std::move(socket));
    };
    const auto refuse = [&](const std::string& source, const std::string& why) {
        auto socket = run(connect_from(source, port));
        // The log is looked at once, without waiting, after the close has been seen. This relies
        // on the node writing the refusal before it closes the connection.
        EXPECT_TRUE(run(closed_by_node(socket)));
        EXPECT_TRUE(testing::logged(log_, Level::Debug, kTarget,
                                    "#0 closing inbound [" + peer_url(socket) + "]: " + why));
    };

    for (std::size_t i = 0; i < kMaxInboundPeersPerIp; ++i) admit("127.0.1.1");
    refuse("127.0.1.1", "8 inbound peers from its address are connected already");
    // A second address still gets in, so the refusal just before was about the address and not the
    // total.
    admit("127.0.1.2");
    for (std::size_t i = 0; admitted.size() < kMaxInboundPeers; ++i) {
        admit("127.0.2." + std::to_string(i / kMaxInboundPeersPerIp + 1));
    }
    // This address has no peer yet, so only the full total can refuse it.
    refuse("127.0.3.1", "128 inbound peers are connected already");

    // A peer that leaves gives its place back once its channel has stopped.
    admitted.erase(admitted.begin());
    EXPECT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        auto socket = co_await connect_from("127.0.1.1", port);
        const auto peer = peer_url(socket);
        const auto taken = [&] { return testing::logged(log_, Level::Info, kTarget, "#0 connected inbound [" + peer + "]"); };
        const auto refused = [&] {
            const auto lines = testing::messages(log_, kTarget);
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& m) { return m.starts_with("#0 closing inbound [" + peer + "]"); });
        };
        // Waits until the node has logged one verdict or the other for this very connection, which
        // its port tells apart from the earlier tries.
        const bool decided = co_await testing::eventually([&]() -> asio::awaitable<bool> { co_return taken() || refused(); });
        // Kept in the vector so that the accepted connection does not close when the round ends.
        if (decided && taken()) admitted.push_back(std::move(socket));
        co_return decided && taken();
    })));
    admitted.clear();
    run(node->shutdown());
}

}  // namespace
}  // namespace korvel::net
