#include "korvel/net/session/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/net/connector.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/system/timeout.hpp"
#include "korvel/net/session/session_testing.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using log::Level;
using testing::TestNode;

// A session of a chosen kind around a node, as the real kinds are.
class TestSession final : public Session {
public:
    TestSession(std::weak_ptr<P2p> p2p, std::uint32_t kind) : p2p_(std::move(p2p)), kind_(kind) {}
    asio::awaitable<nlohmann::json> get_info() override { co_return nlohmann::json::object(); }
    // Gives null once the node is gone, or when the session was built from an empty pointer, as in
    // the last test. The weak pointer keeps a session from holding its node alive.
    P2pPtr p2p() const override { return p2p_.lock(); }
    std::uint32_t type_id() const override { return kind_; }

private:
    std::weak_ptr<P2p> p2p_;
    std::uint32_t kind_;
};

// Names of the protocols whose start ran, in order.
struct StartLog {
    // Names are written by protocol starts on the executor and read by the test, so both sides
    // take this lock.
    std::mutex mutex;
    std::vector<std::string> names;
};

// A protocol that does nothing but note its start and then succeed or fail as told. Its name is
// what the tests compare, so the names in a test should differ.
class RecordingProtocol final : public ProtocolBase {
public:
    RecordingProtocol(std::string name, std::shared_ptr<StartLog> log, bool fails)
        : name_(std::move(name)), log_(std::move(log)), fails_(fails) {}
    asio::awaitable<Result<>> start(system::ExecutorPtr) override {
        {
            // The name is noted before the outcome is chosen, so a protocol that fails its start
            // is listed too. The inner scope releases the lock before the coroutine returns.
            std::lock_guard lock(log_->mutex);
            log_->names.push_back(name_);
        }
        if (fails_) {
            // The tag only has to be recognisable: the test expects this same error to come out of
            // the registration.
            co_return fail(ErrorTag::ConnectTimeout);
        }
        co_return Result<>{};
    }
    std::string_view name() const override { return name_; }

private:
    std::string name_;
    std::shared_ptr<StartLog> log_;
    bool fails_;
};

// A coroutine that takes its arguments by value, so its frame owns them and does not depend on the
// lambda that called it.
asio::awaitable<Result<ProtocolBasePtr>> build(std::string name, std::shared_ptr<StartLog> log, bool fails) {
    co_return std::make_shared<RecordingProtocol>(std::move(name), std::move(log), fails);
}

// A peer that accepts and then never says a word; it reads until we close.
asio::awaitable<void> silent_peer(asio::ip::tcp::socket socket) {
    std::array<char, 256> buffer{};
    boost::system::error_code ec;
    while (!ec) {
        // Reading takes the peer's handshake bytes without an answer and also notices when the
        // other side closes, which ends the coroutine and with it the socket.
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    }
}

class RegistrationTest : public testing::SessionTest {
protected:
    // The node that registers; `handshake_seconds` bounds its handshakes.
    P2pPtr make_local(std::uint32_t handshake_seconds) {
        auto settings = testing::quick_settings("local");
        settings.channel_handshake_seconds = handshake_seconds;
        return make_node(std::move(settings));
    }

    // A listening node to register channels with.
    std::shared_ptr<TestNode> make_remote() {
        const auto url = testing::loopback(testing::free_port());
        auto node = launch(testing::listening_settings("remote", url));
        // This has to be a non-fatal check, since fatal gtest assertions cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(run(testing::listening(url.port().value())));
        // Tests dial `remote_url_`, so they must call this function before they dial the remote.
        remote_url_ = url;
        return node;
    }

    // Adds recording protocols after the defaults; the named one fails its start.
    void add_protocols(const P2pPtr& node, const std::vector<std::string>& names, const std::string& failing = "") {
        for (const auto& name : names) {
            // Captures by value, with shared ownership of the log, because the registry keeps the
            // constructor after this function has returned and calls it when a channel is
            // registered. That is also why the protocols must be added before `register_channel`.
            ProtocolConstructor constructor = [name, failing, log = starts_](ChannelPtr, P2pPtr) {
                return build(name, log, name == failing);
            };
            // Registered for every kind of session, so a test may choose its kind freely.
            run(node->protocol_registry().register_protocol(SESSION_KIND_ALL, std::move(constructor)));
        }
    }

    // Returns a copy made under the lock, so the comparison works on a list that no longer
    // changes.
    std::vector<std::string> started() {
        std::lock_guard lock(starts_->mutex);
        return starts_->names;
    }

    // Only connects: the channel enters the node's map when the test registers it. The settings
    // come from `node`, not from the session, so a session without a node can dial as well.
    ChannelPtr dial(const std::shared_ptr<TestSession>& session, const P2pPtr& node, const Url& url) {
        Connector connector(node->settings(), session);
        auto channel = run(connector.connect(url));
        EXPECT_TRUE(channel) << channel.error().display();
        track(*channel);
        return *channel;
    }

    // A channel that has stopped refuses new stop subscriptions, and that refusal serves as the
    // test here.
    bool stopped(const ChannelPtr& channel) { return !run(channel->subscribe_stop()); }

    veyd_test::LogCapture log_{Level::Debug};
    std::shared_ptr<StartLog> starts_ = std::make_shared<StartLog>();
    // Replaced by `make_remote`; until then it only gives the member a valid URL.
    Url remote_url_ = testing::loopback(1);
};

TEST_F(RegistrationTest, SuccessStoresAndPublishesTheChannelThenStartsItsProtocolsInOrder) {
    auto remote = make_remote();
    auto local = make_local(3);
    add_protocols(local, {"first", "second"});
    auto session = std::make_shared<TestSession>(local, SESSION_KIND_OUTBOUND);
    // Subscribed before the registration, so that the publication cannot be missed.
    auto stored = run(local->subscribe_channel());
    auto channel = dial(session, local, remote_url_);

    auto registered = run(session->register_channel(channel, executor_));

    ASSERT_TRUE(registered) << registered.error().display();
    EXPECT_TRUE(run(local->exists(remote_url_)));
    auto published = run(stored.receive());
    // The received value is itself a result, so the outer and the inner one must both hold before
    // the channel is read with two dereferences.
    ASSERT_TRUE(published && *published);
    EXPECT_EQ(**published, channel);
    EXPECT_EQ(started(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(channel->remote_node_id(), "remote");
    EXPECT_TRUE(testing::logged(log_, Level::Debug, "net", "Session handshake complete. Activating remaining protocols"));
    EXPECT_TRUE(testing::logged(log_, Level::Debug, "net", "Session::register_channel() [END]"));
    run(stored.unsubscribe());
    run(remote->shutdown());
}

TEST_F(RegistrationTest, FailingProtocolStartEndsTheRegistrationAndLeavesTheChannelStored) {
    auto remote = make_remote();
    auto local = make_local(3);
    add_protocols(local, {"first", "second", "third"}, "second");
    auto session = std::make_shared<TestSession>(local, SESSION_KIND_MANUAL);
    auto channel = dial(session, local, remote_url_);

    auto registered = run(session->register_channel(channel, executor_));

    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().tag(), ErrorTag::ConnectTimeout);
    // "second" is listed because it notes its name before failing; "third" is absent because the
    // first error ends the sequence.
    EXPECT_EQ(started(), (std::vector<std::string>{"first", "second"}));
    // Storing comes before the protocol starts, and a failed start does not undo it: the channel
    // is still in the map and running, so the test has to stop it itself.
    EXPECT_TRUE(run(local->exists(remote_url_)));
    EXPECT_FALSE(stopped(channel));
    run(channel->stop());
    run(remote->shutdown());
}

TEST_F(RegistrationTest, HandshakeTimeOutStopsTheChannelAndStoresNothing) {
    // The server accepts the connection, so the dial succeeds and only the handshake is left
    // unanswered.
    veyd_test::FakeServer peer(executor_->get_executor(), silent_peer);
    auto local = make_local(1);
    add_protocols(local, {"first"});
    auto session = std::make_shared<TestSession>(local, SESSION_KIND_INBOUND);
    auto channel = dial(session, local, testing::loopback(peer.port()));

    auto registered = run(session->register_channel(channel, executor_));

    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().display(), "Channel timed out");
    EXPECT_TRUE(stopped(channel));
    EXPECT_TRUE(run(local->channels().lock())->empty());
    // The other protocols wait for the handshake, so none may have started.
    EXPECT_TRUE(started().empty());
    EXPECT_FALSE(testing::logged(log_, Level::Debug, "net", "Session handshake complete. Activating remaining protocols"));
}

TEST_F(RegistrationTest, AbandonedRegistrationStopsTheChannelItOpened) {
    veyd_test::FakeServer peer(executor_->get_executor(), silent_peer);
    // The handshake may take 60 seconds but the registration is abandoned after 200 milliseconds,
    // so the stop cannot come from the handshake's own time limit.
    auto local = make_local(60);
    auto session = std::make_shared<TestSession>(local, SESSION_KIND_SEED);
    auto channel = dial(session, local, testing::loopback(peer.port()));
    // Subscribed while the channel is still running; a stopped one would refuse, and the stop
    // event would be lost.
    auto stop = run(channel->subscribe_stop());
    ASSERT_TRUE(stop);

    auto abandoned = run(system::timeout(session->register_channel(channel, executor_), std::chrono::milliseconds(200)));

    EXPECT_FALSE(abandoned);
    // Waits for the event instead of looking at the channel at once, as the stop may finish after
    // the abandoned call has returned.
    auto stop_value = run(stop->receive());
    ASSERT_TRUE(stop_value);
    EXPECT_EQ(stop_value->tag(), ErrorTag::ChannelStopped);
    EXPECT_TRUE(run(local->channels().lock())->empty());
    run(stop->unsubscribe());
}

TEST_F(RegistrationTest, WatcherRemovesExactlyTheChannelThatStopped) {
    auto remote = make_remote();
    auto local = make_local(3);
    auto session = std::make_shared<TestSession>(local, SESSION_KIND_OUTBOUND);
    // Both dial one URL: the second replaces the first under that key.
    auto older = dial(session, local, remote_url_);
    ASSERT_TRUE(run(session->register_channel(older, executor_)));
    auto newer = dial(session, local, remote_url_);
    ASSERT_TRUE(run(session->register_channel(newer, executor_)));

    // The map now holds `newer` under the URL both share. A watcher that removed by URL alone
    // would throw out the running channel here.
    run(older->stop());
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net", "remove_sub_on_stop() [END]"));
    EXPECT_EQ(run(local->channels().lock())->at(remote_url_), newer);

    run(newer->stop());
    // Asks for the second such line, because the first was already logged for `older` and would
    // end the wait at once.
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net", "remove_sub_on_stop() [END]", 2));
    EXPECT_TRUE(run(local->channels().lock())->empty());
    EXPECT_TRUE(testing::logged(log_, Level::Debug, "net",
                         "remove_sub_on_stop(): received stop event. Removing channel " + remote_url_.str()));
    run(remote->shutdown());
}

TEST_F(RegistrationTest, ReleasedNodeEndsTheRegistrationWithNetworkServiceStopped) {
    veyd_test::FakeServer peer(executor_->get_executor(), silent_peer);
    auto local = make_local(3);
    // An empty weak pointer behaves like a node that has been released: `p2p()` returns null from
    // the start.
    auto orphan = std::make_shared<TestSession>(std::weak_ptr<P2p>(), SESSION_KIND_OUTBOUND);
    auto channel = dial(orphan, local, testing::loopback(peer.port()));

    auto registered = run(orphan->register_channel(channel, executor_));

    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().tag(), ErrorTag::NetworkServiceStopped);
    // The test stops the channel itself, since this check covers only the error that the
    // registration returns.
    run(channel->stop());
}

}  // namespace
}  // namespace korvel::net
