/*
 * Runs acceptors against real loopback sockets and against listeners that follow a script, and
 * checks what subscribers receive and what is logged. The fixture gives each acceptor a session; a
 * test then subscribes, starts the acceptor on a URL or hands it a listener, and takes the
 * channels from its subscription. Subscribing comes before starting, so that no channel or stop is
 * missed. Tests that stop an acceptor first take the channels they expect, since the stop error
 * has to be the next value in the queue. Most of the work happens on the executor, so the tests
 * wait on promises and received values and not on fixed delays.
 */
#include "korvel/net/acceptor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "channel_testing.hpp"
#include "korvel/net/connector.hpp"
#include "net_testing.hpp"
#include "peer_testing.hpp"
#include "support/executor_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::net {
namespace {

using testing::FakeSession;
using testing::free_port;
using testing::loopback;
using testing::messages;
using testing::optional_of;
using testing::peer_settings;
using testing::SocketPair;
using testing::Tcp;
using testing::url;
using veyd_test::LogCapture;
using Milliseconds = std::chrono::milliseconds;
using Subscription = system::Subscription<Result<ChannelPtr>>;

// The log target whose messages the tests compare as whole lists, so an unexpected extra line
// fails them as well as a missing one.
constexpr const char* kTarget = "net::acceptor";

const Error kStopped(ErrorTag::NetworkServiceStopped);

class AcceptorTest : public veyd_test::ExecutorTest {
protected:
    // Wraps the result in an optional because run() needs a type with a default value, which a
    // subscription, for one, need not have; the wrapper is taken off again here.
    template <class T>
    T get(asio::awaitable<T> op) {
        return std::move(*run(optional_of(std::move(op))));
    }

    // Hands over session_ as it is at this moment. A test that needs other settings must replace
    // session_ before calling this.
    AcceptorPtr make_acceptor(Acceptor::Pause pause = {}) {
        auto acceptor = Acceptor::make(std::move(pause));
        acceptor->set_session(session_);
        return acceptor;
    }

    Result<> start(const AcceptorPtr& acceptor, const std::string& text) {
        return run(acceptor->start(url(text), executor_));
    }

    Subscription subscribe(const AcceptorPtr& acceptor) { return get(acceptor->subscribe()); }

    // Two results are nested here: the outer one says whether the subscription delivered anything,
    // the inner one is the published value, either a channel or the error that ended the acceptor.
    Result<ChannelPtr> receive(Subscription& subscription) {
        auto value = run(subscription.receive());
        EXPECT_TRUE(value.has_value());
        return std::move(*value);
    }

    // After the stop, the one value left is NetworkServiceStopped.
    void expect_stopped_once(Subscription& subscription) {
        EXPECT_EQ(receive(subscription).error(), kStopped);
        // Unsubscribing first lets the last receive() end with QueueRecvError instead of waiting
        // for a value that will not come.
        run(subscription.unsubscribe());
        EXPECT_EQ(run(subscription.receive()).error().tag(), ErrorTag::QueueRecvError);
    }

    LogCapture logs_;
    // The 1 is the session type that accepted channels must report through session_type_id().
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(1, peer_settings());
};

TEST_F(AcceptorTest, ListensOnlyOnPeerTransports) {
    // Clears the Tor variables for this test, so that the expected cookie error does not depend on
    // the machine's own environment.
    veyd_test::ScopedEnv env;
    env.set("KORVEL_TOR_SOCKS5_URL", std::nullopt);
    env.set("KORVEL_TOR_CONTROL_URL", std::nullopt);
    env.set("KORVEL_TOR_COOKIE", std::nullopt);
    const Error no_cookie(
        ErrorTag::TorError,
        R"(Please set the env var KORVEL_TOR_COOKIE to the configured tor cookie file. For example: 'export KORVEL_TOR_COOKIE="/var/lib/tor/control_auth_cookie"')");
    const auto unsupported = [](const char* scheme) { return Error(ErrorTag::UnsupportedTransport, scheme); };
    // Port 0 lets the system choose a free port, so the cases that do listen cannot collide with
    // other programs. An empty refused means that the start must succeed.
    const struct {
        const char* url;
        std::optional<Error> refused;
    } cases[] = {
        {"tcp://127.0.0.1:0", std::nullopt},
        {"tls://127.0.0.1:0", std::nullopt},
        {"tcp+tls://127.0.0.1:0", std::nullopt},
        {"tor://127.0.0.1:0", no_cookie},
        {"tor+tls://127.0.0.1:0", no_cookie},
        {"nym://127.0.0.1:1", unsupported("nym")},
        {"nym+tls://127.0.0.1:1", unsupported("nym+tls")},
        {"unix:///tmp/korvel-acceptor-test.sock", unsupported("unix")},
        {"bogus://127.0.0.1:1", unsupported("bogus")},
    };
    // Each refusal is logged with the address, so that no listener is missing unseen.
    std::vector<std::string> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto acceptor = make_acceptor();
        // Taken before the start, so that the stop of a listener that came up is sure to reach it.
        auto subscription = subscribe(acceptor);
        const auto started = start(acceptor, c.url);
        if (c.refused) {
            ASSERT_FALSE(started.has_value());
            EXPECT_EQ(started.error(), *c.refused);
            // Only refusals add to this list, so the comparison at the end also shows that the
            // successful listeners logged nothing on this target.
            logged.push_back("Setup for " + url(c.url).str() + " failed: " + c.refused->display());
        } else {
            EXPECT_TRUE(started.has_value()) << started.error().display();
            acceptor->stop();
            expect_stopped_once(subscription);
        }
    }
    EXPECT_EQ(messages(logs_, kTarget), logged);
}

TEST_F(AcceptorTest, ListenFailuresAreLoggedAsBindFailed) {
    // A listening socket keeps its port to itself.
    Tcp::acceptor plain(executor_->context(), {asio::ip::address_v4::loopback(), 0}, false);
    // The system chose the port when the plain socket was bound; reading it back gives an address
    // known to be in use.
    const auto held = loopback("tcp", plain.local_endpoint().port());
    // The first case fails when binding, the second earlier, because its URL has no port. Both
    // return the same BindFailed error with the URL, and only the log tells the causes apart.
    const struct {
        std::string url;
        std::string log;
    } cases[] = {
        {held, "Bind listener to " + held + " failed: " + Error::io(IoErrorKind::AddrInUse).display()},
        {"tcp://127.0.0.1",
         "Setup for tcp://127.0.0.1 failed: " + Error::io(IoErrorKind::InvalidData).display()},
    };
    std::vector<std::string> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto started = start(make_acceptor(), c.url);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), Error(ErrorTag::BindFailed, url(c.url).str()));
        logged.push_back(c.log);
        // Compared inside the loop, so each log line is tied to the case that caused it.
        EXPECT_EQ(messages(logs_, kTarget), logged);
    }
}

// A peer that hangs up at once still becomes a channel (its receive loop ends
// it later); every subscriber gets every channel, then the stop.
TEST_F(AcceptorTest, PublishesEveryAcceptedConnectionToEverySubscriber) {
    // Chosen beforehand because the clients below have to know which port to dial.
    const auto port = free_port();
    auto acceptor = make_acceptor();
    auto first = subscribe(acceptor);
    auto second = subscribe(acceptor);
    ASSERT_TRUE(start(acceptor, loopback("tcp", port)).has_value());

    std::vector<std::string> peers;
    for (int i = 0; i < 2; ++i) {
        Tcp::socket client(executor_->context());
        client.connect({asio::ip::address_v4::loopback(), port});
        // Noted while the socket is open, since the client closes at the end of each round. Its
        // local address is what the acceptor sees as the peer's.
        peers.push_back(loopback("tcp", client.local_endpoint().port()));
    }
    // Both subscriptions must yield the same two peers in the order they connected, so taking a
    // channel from one does not use it up for the other.
    for (auto* subscription : {&first, &second}) {
        for (const auto& peer : peers) {
            auto channel = receive(*subscription);
            ASSERT_TRUE(channel.has_value());
            EXPECT_EQ((*channel)->address().str(), peer);
            EXPECT_EQ((*channel)->session_type_id(), 1u);
        }
    }
    acceptor->stop();
    expect_stopped_once(first);
    expect_stopped_once(second);
    // Stopping is no accept failure.
    for (const auto& record : logs_.records()) EXPECT_NE(record.level, log::Level::Error) << record.message;
}

// Hands out its script of outcomes one per call, then waits to be cancelled.
class ScriptedListener final : public TransportListener {
public:
    using Step = std::function<Result<Accepted>()>;
    // Keeps only a reference to done, so the promise must outlive the listener and the accept loop
    // that owns it.
    ScriptedListener(std::vector<Step> script, std::promise<void>& done)
        : script_(std::move(script)), done_(done) {}

    asio::awaitable<Result<Accepted>> next() override {
        // The index moves on before the step runs, so each outcome is given once.
        if (step_ < script_.size()) co_return script_[step_++]();
        // The loop asks again only after it has dealt with the previous outcome, so this signal
        // means that the whole script has been handled. A promise can be set only once, and the
        // long wait below keeps the loop from coming back here.
        done_.set_value();
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        // Cancelling the wait throws out of this coroutine, so the line after it is reached only
        // if the timer runs out.
        co_await never.async_wait(asio::use_awaitable);
        co_return fail(Error::io(IoErrorKind::Interrupted));
    }

private:
    std::vector<Step> script_;
    std::size_t step_ = 0;
    std::promise<void>& done_;
};

TEST_F(AcceptorTest, FailedAcceptsArePacedByADoublingPause) {
    std::mutex mutex;
    std::vector<Milliseconds> pauses;
    // Records the requested length and returns at once, so the test sees the pauses without
    // spending their time.
    auto acceptor = make_acceptor([&](Milliseconds length) -> asio::awaitable<void> {
        const std::lock_guard lock(mutex);
        pauses.push_back(length);
        co_return;
    });
    const Error refused(ErrorTag::AcceptConnectionFailed, "127.0.0.1:1");
    const Error handshake(ErrorTag::AcceptTlsConnectionFailed, "127.0.0.1:1");
    SocketPair pair(executor_->get_executor());
    const ScriptedListener::Step f = [&] { return fail(refused); };
    const ScriptedListener::Step tls = [&] { return fail(handshake); };
    // Used once in the script, since the pair has a single stream to give. The made-up address
    // shows that the channel takes its address from the accepted result and not from the socket.
    const ScriptedListener::Step ok = [&]() -> Result<Accepted> {
        return Accepted{pair.stream(), url("tcp://127.0.0.1:9")};
    };
    std::promise<void> done;
    auto subscription = subscribe(acceptor);
    acceptor->accept(std::make_unique<ScriptedListener>(
                         std::vector<ScriptedListener::Step>{f, f, f, f, f, f, ok, f, f, tls, f}, done),
                     executor_);
    // After this the pauses and the log are complete, and the loop is parked in the listener's
    // long wait.
    ASSERT_EQ(done.get_future().wait_for(veyd_test::kHangBound), std::future_status::ready);

    const auto channel = receive(subscription);
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ((*channel)->address().str(), "tcp://127.0.0.1:9");
    using std::chrono::milliseconds;
    // Six failures give 100, 200, 400, 800 and then 1000 twice, the upper limit. The accepted
    // connection sets the pause back, so the next two give 100 and 200. The failed TLS handshake
    // adds no pause and does not reset the doubling either, so the last failure gives 400.
    EXPECT_EQ(pauses, (std::vector<Milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400),
                                                 milliseconds(800), milliseconds(1000), milliseconds(1000),
                                                 milliseconds(100), milliseconds(200), milliseconds(400)}));
    // All ten failures are logged, with or without a pause. Eight refusals come before the
    // handshake failure, which puts it at index 8, and the ninth refusal follows it.
    std::vector<std::string> expected(9, "Error listening for new connection: " + refused.display());
    expected.insert(expected.begin() + 8, "Error listening for new connection: " + handshake.display());
    EXPECT_EQ(messages(logs_, kTarget), expected);
    acceptor->stop();
    expect_stopped_once(subscription);
}

TEST_F(AcceptorTest, StopCutsThePauseShort) {
    std::promise<void> paused;
    auto acceptor = make_acceptor([&](Milliseconds) -> asio::awaitable<void> {
        // Tells the test that the loop has entered its pause; a stop sent earlier might not meet
        // the pause at all.
        paused.set_value();
        // A day is far beyond any bound of the test, so only a cancelled wait lets the stop arrive
        // in time.
        asio::steady_timer long_pause(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await long_pause.async_wait(asio::use_awaitable);
    });
    // The listener needs a promise, but this one is set only if the loop gets past its pause and
    // asks for a second outcome.
    std::promise<void> unused;
    auto subscription = subscribe(acceptor);
    acceptor->accept(std::make_unique<ScriptedListener>(
                         std::vector<ScriptedListener::Step>{
                             [] { return fail(Error(ErrorTag::AcceptConnectionFailed, "127.0.0.1:1")); }},
                         unused),
                     executor_);
    ASSERT_EQ(paused.get_future().wait_for(veyd_test::kHangBound), std::future_status::ready);
    acceptor->stop();
    expect_stopped_once(subscription);
}

// A client that never starts its TLS handshake is dropped once the session
// node's handshake time has passed; the peers behind it are served meanwhile.
TEST_F(AcceptorTest, SilentTlsClientIsBoundedAndBlocksNobody) {
    // Replaced before make_acceptor(), which passes on the session it finds.
    session_ = std::make_shared<FakeSession>(1, peer_settings(1));
    const auto port = free_port();
    auto acceptor = make_acceptor();
    auto subscription = subscribe(acceptor);
    ASSERT_TRUE(start(acceptor, loopback("tls", port)).has_value());
    const Connector connector(peer_settings(), session_);

    Tcp::socket silent(executor_->context());
    // The TCP connection is complete, but no byte of the handshake is ever sent on it.
    silent.connect({asio::ip::address_v4::loopback(), port});
    // Connects a proper TLS client and waits for its channel on the accepting side. A failed
    // ASSERT leaves only this lambda, not the whole test.
    const auto dial = [&] {
        auto channel = run(connector.connect(url(loopback("tls", port))));
        ASSERT_TRUE(channel.has_value()) << channel.error().display();
        ASSERT_TRUE(receive(subscription).has_value());
    };
    // Must succeed while the silent client still holds its connection, which shows that handshakes
    // do not wait for one another.
    dial();

    std::array<char, 1> byte{};
    boost::system::error_code ec;
    // Blocks until the acceptor closes the silent connection. Nothing was sent to this client, so
    // the read ends with eof and no data.
    asio::read(silent, asio::buffer(byte), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // The loop had the failure in hand before the socket closed; the next
    // channel comes after its log line.
    dial();
    const auto local = "127.0.0.1:" + std::to_string(port);
    // One failure only, from the silent client; both dials went through. The address in the
    // message is the listener's own, not the client's.
    EXPECT_EQ(messages(logs_, kTarget),
              std::vector<std::string>{"Error listening for new connection: " +
                                       Error(ErrorTag::AcceptTlsConnectionFailed, local).display()});
    acceptor->stop();
    expect_stopped_once(subscription);
}

// A control port that accepts one ADD_ONION, then notes when its connection closes.
struct FakeControlPort {
    // The promise lets the test wait for the close, while the flag lets it look without waiting
    // that the connection is still open.
    std::promise<void> closed;
    std::atomic<bool> is_closed{false};

    veyd_test::FakeServer::Handler handler() {
        return [this](Tcp::socket s) -> asio::awaitable<void> {
            asio::streambuf in;
            boost::system::error_code ec;
            // Both command lines are read before anything is answered, so the code under test must
            // send the second without waiting for a reply to the first.
            for (int line = 0; line < 2 && !ec; ++line) {
                const auto n = co_await asio::async_read_until(s, in, '\n',
                                                               asio::redirect_error(asio::use_awaitable, ec));
                // Removes just the line that was found; bytes already read beyond it stay in the
                // buffer for the next round.
                in.consume(n);
            }
            // The first 250 OK answers the first command, the other two lines the second. The 56
            // letters stand where Tor puts the name of a version 3 onion service.
            const std::string reply = "250 OK\r\n250-ServiceID=" + std::string(56, 'a') + "\r\n250 OK\r\n";
            co_await asio::async_write(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
            std::array<char, 16> sink{};
            // Whatever else arrives is thrown away; the loop ends when the other side closes and
            // the read fails.
            while (!ec) {
                co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            }
            // Set before the promise, so whoever has waited on the promise also sees the flag as
            // true.
            is_closed = true;
            closed.set_value();
        };
    }
};

// Tor withdraws an onion service when the control connection that made it
// closes: that connection lives exactly as long as the accept loop.
TEST_F(AcceptorTest, TorControlConnectionLivesWithTheAcceptLoop) {
    // Declared before the server, whose handler keeps a pointer to it.
    FakeControlPort control;
    veyd_test::FakeServer server(executor_->get_executor(), control.handler());
    veyd_test::TempDir dir;
    const auto cookie = (dir.path() / "control_auth_cookie").string();
    // The temporary stream closes at the end of the statement, so the cookie is in the file before
    // start() can read it.
    std::ofstream(cookie) << "cookie";
    veyd_test::ScopedEnv env;
    env.set("KORVEL_TOR_CONTROL_URL", loopback("tcp", server.port()));
    env.set("KORVEL_TOR_COOKIE", cookie);

    const auto port = free_port();
    auto acceptor = make_acceptor();
    auto subscription = subscribe(acceptor);
    ASSERT_TRUE(start(acceptor, loopback("tor", port)).has_value());
    // The message is there as soon as start() returns, so the onion service has been set up by
    // then. It joins the name from the fake reply with the listening port.
    EXPECT_EQ(messages(logs_, kTarget),
              std::vector<std::string>{"EHS TOR: tcp://" + std::string(56, 'a') + ".onion:" +
                                       std::to_string(port)});
    Tcp::socket client(executor_->context());
    // Dials the local port directly, without Tor in between, since the service forwards to an
    // ordinary TCP listener.
    client.connect({asio::ip::address_v4::loopback(), port});
    ASSERT_TRUE(receive(subscription).has_value());
    // Checked after a channel has arrived, so the control connection has outlasted both the setup
    // and an accept.
    EXPECT_FALSE(control.is_closed);

    acceptor->stop();
    expect_stopped_once(subscription);
    // The close happens on the executor, so it is waited for within a bound and not read from the
    // flag at once.
    EXPECT_EQ(control.closed.get_future().wait_for(veyd_test::kHangBound), std::future_status::ready);
}

}  // namespace
}  // namespace korvel::net
