/*
 * Runs a Connector against real loopback sockets and checks which transport a URL's scheme
 * selects, what each kind of failure returns and what is logged. The fixture keeps one connector,
 * one session used by both ends, a log capture and the acceptors a test starts. A test dials, then
 * takes the other end of the same connection from the acceptor's subscription. A raw listener
 * proves that refused URLs were not dialed, and a server that hangs up or stays silent plays the
 * failures that follow the TCP connect. Log checks compare the whole list of messages for one
 * target, so an extra line fails them too.
 */
#include "korvel/net/connector.hpp"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <vector>

#include "channel_testing.hpp"
#include "korvel/net/acceptor.hpp"
#include "net_testing.hpp"
#include "peer_testing.hpp"
#include "support/background_process.hpp"
#include "support/executor_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"

namespace korvel::net {
namespace {

using testing::FakeSession;
using testing::free_port;
using testing::loopback;
using testing::messages;
using testing::optional_of;
using testing::peer_settings;
using testing::Tcp;
using testing::url;
using veyd_test::FakeServer;
using veyd_test::LogCapture;
using Subscription = system::Subscription<Result<ChannelPtr>>;

constexpr const char* kTarget = "net::connector";

// Copies the shared settings before changing them, since a SettingsPtr is handed out as a pointer
// to const. Tests that wait for a timeout pass 1 second to keep the wait short.
SettingsPtr with_connect_timeout(std::uint32_t seconds) {
    Settings settings = *peer_settings();
    settings.connect_timeout_seconds = seconds;
    return std::make_shared<const Settings>(std::move(settings));
}

// An acceptor started on a loopback URL, with one subscription to it.
struct Peer {
    AcceptorPtr acceptor;
    Subscription accepted;
    std::uint16_t port;
};

class ConnectorTest : public veyd_test::ExecutorTest {
protected:
    // Runs also when an ASSERT has left the test early, and before the members and the base
    // class's executor are destroyed.
    ~ConnectorTest() override {
        for (auto& peer : peers_) peer->acceptor->stop();
    }

    // Runs `op` to its end and moves the value out of the optional that optional_of wraps it in,
    // so results that can only be moved pass through.
    template <class T>
    T get(asio::awaitable<T> op) {
        return std::move(*run(optional_of(std::move(op))));
    }

    // Starts an acceptor on a free loopback port. The subscription is taken before start(), so no
    // channel can be accepted while nobody is there to receive it. A failed start is only an
    // EXPECT: the Peer is still returned and the test goes on.
    Peer& peer(std::string_view scheme) {
        const auto port = free_port();
        auto acceptor = Acceptor::make();
        acceptor->set_session(session_);
        auto accepted = get(acceptor->subscribe());
        const auto started = run(acceptor->start(url(loopback(scheme, port)), executor_));
        EXPECT_TRUE(started.has_value()) << started.error().display();
        peers_.push_back(std::make_unique<Peer>(Peer{acceptor, std::move(accepted), port}));
        return *peers_.back();
    }

    Result<ChannelPtr> connect(const std::string& text) { return run(connector_.connect(url(text))); }

    // The channel that the peer made of the dial.
    ChannelPtr accepted(Peer& peer) {
        // Two results are nested: the receive can fail, and the Result it delivers can hold an
        // error in place of a channel. The inner error becomes a null pointer, which the callers
        // test for.
        auto channel = run(peer.accepted.receive());
        EXPECT_TRUE(channel.has_value() && channel->has_value());
        return channel.value().value_or(nullptr);
    }

    LogCapture logs_;
    // Declared before connector_, which is initialised from it. The kind 2 is what
    // session_type_id() has to report on a dialed channel.
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(2, peer_settings());
    Connector connector_{peer_settings(), session_};
    // Holds pointers, so a reference returned by peer() stays valid when a second peer makes the
    // vector grow.
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Proves that nothing was dialed to `raw`: the first connection it accepts is
// the one made afterwards.
void expect_no_dial_reached(Tcp::acceptor& raw) {
    // The connect completes through the listener's queue before accept() is called, so one thread
    // can do both. An earlier dial would be ahead of the sentinel in that queue and show a
    // different remote port.
    Tcp::socket sentinel(raw.get_executor());
    sentinel.connect(raw.local_endpoint());
    const auto first = raw.accept();
    EXPECT_EQ(first.remote_endpoint(), sentinel.local_endpoint());
}

TEST_F(ConnectorTest, SchemeSelectsTheTransportOrIsRefusedBeforeAnyDial) {
    auto& plain = peer("tcp");
    auto& tls = peer("tls");
    Tcp::acceptor raw(executor_->context(), {asio::ip::address_v4::loopback(), 0});
    const auto raw_port = raw.local_endpoint().port();
    const auto unsupported = [](const char* scheme) { return Error(ErrorTag::UnsupportedTransport, scheme); };
    // `dialed` is the peer that must accept the connection, and `refused` the exact error when no
    // dial may happen. "tls" and "tcp+tls" lead to the same acceptor. Refused URLs with a port
    // carry the raw listener's, where a wrong dial would be noticed.
    const struct {
        std::string url;
        Peer* dialed;
        std::optional<Error> refused;
    } cases[] = {
        {loopback("tcp", plain.port), &plain, std::nullopt},
        {loopback("tls", tls.port), &tls, std::nullopt},
        {loopback("tcp+tls", tls.port), &tls, std::nullopt},
        {loopback("nym", raw_port), nullptr, unsupported("nym")},
        {loopback("nym+tls", raw_port), nullptr, unsupported("nym+tls")},
        {"unix:///tmp/korvel-connector-test.sock", nullptr, unsupported("unix")},
        {loopback("bogus", raw_port), nullptr, unsupported("bogus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto channel = connect(c.url);
        if (c.refused) {
            ASSERT_FALSE(channel.has_value());
            EXPECT_EQ(channel.error(), *c.refused);
            continue;
        }
        ASSERT_TRUE(channel.has_value()) << channel.error().display();
        // The address keeps the scheme as dialed ("tls" stays "tls").
        EXPECT_EQ((*channel)->address().str(), c.url);
        EXPECT_EQ((*channel)->session_type_id(), 2u);
        // Taking the channel also empties the subscription for the next case, as the tls peer is
        // dialed twice.
        EXPECT_NE(accepted(*c.dialed), nullptr);
    }
    expect_no_dial_reached(raw);
    EXPECT_EQ(messages(logs_, kTarget), std::vector<std::string>{});
}

TEST_F(ConnectorTest, TorSchemesDialThroughTheSocksProxy) {
    if (!veyd_test::find_program("microsocks")) {
        GTEST_SKIP() << "microsocks is not installed (scripts/install-deps installs it)";
    }
    veyd_test::BackgroundProcess proxy({"microsocks", "-i", "127.0.0.1", "-p", "0"});
    const auto proxy_port = proxy.wait_for_listening_port();
    ASSERT_TRUE(proxy_port.has_value()) << proxy.output();
    veyd_test::ScopedEnv env;
    // The fixture built the connector before this variable was set, and the second value below
    // must work on the same connector, so the proxy URL has to be read at each dial.
    env.set("KORVEL_TOR_SOCKS5_URL", loopback("socks5", *proxy_port));
    auto& plain = peer("tcp");
    auto& tls = peer("tls");
    // The proxy makes an ordinary connection to the given host and port, so plain acceptors can
    // answer: "tor" ends at the tcp peer, "tor+tls" at the tls one.
    for (const auto& [text, dialed] : {std::pair{loopback("tor", plain.port), &plain},
                                       std::pair{loopback("tor+tls", tls.port), &tls}}) {
        SCOPED_TRACE(text);
        const auto channel = connect(text);
        ASSERT_TRUE(channel.has_value()) << channel.error().display();
        EXPECT_EQ((*channel)->address().str(), text);
        EXPECT_NE(accepted(*dialed), nullptr);
    }

    Tcp::acceptor raw(executor_->context(), {asio::ip::address_v4::loopback(), 0});
    // A proxy URL that does not parse must fail the dial. A fallback to a direct connection would
    // show up at the raw listener.
    env.set("KORVEL_TOR_SOCKS5_URL", "not a url");
    const auto refused = connect(loopback("tor", raw.local_endpoint().port()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().tag(), ErrorTag::UrlParseError);
    expect_no_dial_reached(raw);
    EXPECT_EQ(messages(logs_, kTarget), std::vector<std::string>{});
}

TEST_F(ConnectorTest, FailedDialsAreLoggedAndReportedAsConnectFailed) {
    // A listener whose accept queue is full drops further connection requests.
    Tcp::acceptor full(executor_->context());
    full.open(Tcp::v4());
    full.bind({asio::ip::address_v4::loopback(), 0});
    // Linux queues one connection more than the backlog, so with 0 the single connection below
    // fills the queue. As nothing accepts it, the next dial gets no answer and ends by its
    // timeout.
    full.listen(0);
    Tcp::socket queued(executor_->context());
    queued.connect(full.local_endpoint());
    const auto unanswered = loopback("tcp", full.local_endpoint().port());
    const auto closed = loopback("tcp", free_port());

    const struct {
        std::string url;
        std::string log;
    } cases[] = {
        {closed, "Connection to " + closed + "  failed: " + Error::io(IoErrorKind::ConnectionRefused).display()},
        {unanswered, "Connection to " + unanswered + "  failed: " + Error::io(IoErrorKind::TimedOut).display()},
        {"tcp://127.0.0.1", "Setup for tcp://127.0.0.1 failed: " + Error::io(IoErrorKind::InvalidData).display()},
    };
    const Connector connector(with_connect_timeout(1), session_);
    // Grows with the cases because the capture is not cleared: after the second case both lines
    // must be there, in order, and no others.
    std::vector<std::string> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto channel = run(connector.connect(url(c.url)));
        ASSERT_FALSE(channel.has_value());
        // The caller gets the same tag in all three cases; the cause is told only by the log.
        EXPECT_EQ(channel.error(), Error(ErrorTag::ConnectFailed));
        logged.push_back(c.log);
        EXPECT_EQ(messages(logs_, kTarget), logged);
    }
}

// A server that takes the connection, tells the test, then hangs up at once
// or stays silent until the client hangs up.
struct Server {
    explicit Server(bool silent) : answer_nothing(silent) {}
    std::promise<void> reached;
    bool answer_nothing;

    // The handler keeps `this`, so the Server must outlive the FakeServer running it. A promise
    // can be set once, so each Server is good for one connection.
    FakeServer::Handler handler() {
        return [this](Tcp::socket s) -> asio::awaitable<void> {
            reached.set_value();
            // Returning destroys the socket and so closes the connection while the client is in
            // its handshake.
            if (!answer_nothing) co_return;
            std::array<char, 512> sink{};
            boost::system::error_code ec;
            // redirect_error puts the end of the stream into `ec` instead of throwing, so the
            // client's hang-up ends the loop normally.
            while (!ec) {
                co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            }
        };
    }
};

// TLS failures come back as they are, unlogged: the dial itself worked.
TEST_F(ConnectorTest, FailedTlsUpgradesAreReturnedUnlogged) {
    const Connector connector(with_connect_timeout(1), session_);
    const struct {
        bool answer_nothing;
        std::optional<TransportName> name;
        Error expected;
    } cases[] = {
        // The peer hangs up during the handshake.
        {false, std::nullopt, Error::io(IoErrorKind::UnexpectedEof)},
        // The peer never answers: the handshake is bounded like the connect.
        {true, std::nullopt, Error::io(IoErrorKind::TimedOut)},
        // An upgrade that does not exist: the connection just made is closed.
        {true, TransportName::tcp("ssh"), Error(ErrorTag::UnsupportedTransportUpgrade, "ssh")},
    };
    for (const auto& c : cases) {
        Server server(c.answer_nothing);
        FakeServer fake(executor_->get_executor(), server.handler());
        const auto target = url(loopback("tls", fake.port()));
        SCOPED_TRACE(c.expected.display());
        // connect_channel() takes the transport name directly, so "ssh" can be asked for while the
        // target stays an ordinary tls URL.
        const auto channel =
            c.name ? run(connector.connect_channel(target, *c.name, std::chrono::seconds(1)))
                   : run(connector.connect(target));
        ASSERT_FALSE(channel.has_value());
        EXPECT_EQ(channel.error(), c.expected);
        // Shows that the TCP connection was made, which sets these errors apart from
        // ConnectFailed. The bounded wait makes a handler that never ran fail the test instead of
        // hanging it.
        EXPECT_EQ(server.reached.get_future().wait_for(veyd_test::kHangBound), std::future_status::ready);
    }
    EXPECT_EQ(messages(logs_, kTarget), std::vector<std::string>{});
}

// The dialed and the accepted channel carry messages both ways.
TEST_F(ConnectorTest, DialedChannelTalksToTheAcceptedOne) {
    for (const char* scheme : {"tcp", "tls"}) {
        SCOPED_TRACE(scheme);
        auto& listener = peer(scheme);
        auto dialed = connect(loopback(scheme, listener.port));
        ASSERT_TRUE(dialed.has_value()) << dialed.error().display();
        auto answered = accepted(listener);
        ASSERT_NE(answered, nullptr);
        const std::uint32_t nonce = 7;
        // Both started: a channel's writer, like its receive loop, runs from its start.
        const auto pings_of = [&](const ChannelPtr& to) {
            // Called before either channel starts, so no ping can come ahead of its subscriber.
            // The inner lambda is a temporary whose captures the coroutine uses; get() finishes
            // the coroutine within the same expression, while they still exist.
            return get([&]() -> asio::awaitable<MessageSubscription<PingMessage>> {
                co_return std::move((co_await to->subscribe_msg<PingMessage>()).value());
            }());
        };
        auto at_answered = pings_of(answered);
        auto at_dialed = pings_of(*dialed);
        (*dialed)->start(executor_);
        answered->start(executor_);
        // The first pair sends from the dialing end to the accepting one, the second pair the
        // other way.
        for (auto [from, sub] : {std::pair{*dialed, &at_answered}, std::pair{answered, &at_dialed}}) {
            auto& pings = *sub;
            ASSERT_TRUE(run(from->send(PingMessage(nonce))).has_value());
            auto ping = run(pings.receive());
            ASSERT_TRUE(ping.has_value()) << ping.error().display();
            EXPECT_EQ((*ping)->nonce, nonce);
        }
        run((*dialed)->stop());
        run(answered->stop());
    }
}

}  // namespace
}  // namespace korvel::net
