// An exception escaping one of the IRC side's tasks is logged at error level
// and costs only what it was working on: a client's coroutine ends that
// client, whole and alone; a fan-out task drops the message at hand and goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async_run.hpp"
#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"
#include "veyd/irc/server.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {
namespace {

using korvel::log::Level;
using veyd_test::CapturedRecord;
using veyd_test::IrcHarness;
using veyd_test::IrcHarnessOptions;
using veyd_test::LineClient;

Args loopback_settings() {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    return a;
}

// The unconfirmed table as a join sees it, failing for one channel.
struct ExplodingUnread : UnreadSource {
    // The co_return makes this a coroutine, so the exception surfaces where the caller awaits it
    // and not at the call itself.
    asio::awaitable<std::vector<UnreadMessage>> copy() override {
        // The exchange clears the flag as it reads it, so one arming gives exactly one failure,
        // for whichever join comes next, and the newcomer's join later succeeds.
        if (explode.exchange(false)) throw std::runtime_error("unread table exploded");
        co_return std::vector<UnreadMessage>{};
    }
    // Atomic because the test body sets it while a client's coroutine may be reading it on another
    // thread.
    std::atomic<bool> explode{false};
};

class TaskFailureTest : public veyd_test::ExecutorTest {};

TEST_F(TaskFailureTest, AnExceptionInAClientEndsThatClientAlone) {
    auto unread = std::make_shared<ExplodingUnread>();
    IrcHarnessOptions options;
    options.unread = unread;
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    LineClient victim(*h.port()), bystander(*h.port());
    victim.register_as("victim");
    bystander.register_as("bystander");
    // The bystander joins before the flag is set; its own join would otherwise use up the one
    // failure meant for the victim.
    bystander.join("#a");
    veyd_test::LogCapture logs(Level::Warn);
    unread->explode = true;
    victim.send("JOIN #a");
    EXPECT_TRUE(victim.closed());
    const std::string tag = "[CLIENT " + victim.local_address() + "] ";
    // The closing line is the last one expected, so waiting for it first lets the records be
    // compared as a whole: exactly the error and then the warning, with nothing else under this
    // client's tag.
    ASSERT_TRUE(logs.wait_for(Level::Warn, "veyd2::irc::client", tag + "Close connection"));
    std::vector<CapturedRecord> lines;
    for (const auto& r : logs.records()) {
        if (r.message.starts_with(tag)) lines.push_back(r);
    }
    EXPECT_EQ(lines, (std::vector<CapturedRecord>{
                         {Level::Error, "veyd2::irc::client", tag + "Task failed: unread table exploded"},
                         {Level::Warn, "veyd2::irc::client", tag + "Close connection"}}));
    // The others, and newcomers, are served as before.
    LineClient newcomer(*h.port());
    newcomer.register_as("newcomer");
    newcomer.join("#a");
    newcomer.send("PRIVMSG #a :still here");
    EXPECT_EQ(bystander.line(), ":newcomer!anon@veyd PRIVMSG #a :still here");
}

TEST_F(TaskFailureTest, AnExceptionWhileTakingAConnectionCostsOnlyThatConnection) {
    auto fail_next = std::make_shared<std::atomic<bool>>(false);
    IrcHarnessOptions options;
    // The server asks for an id while it takes a connection, so throwing here fails that step
    // before the client is served. The flag is shared by pointer because the callback is stored in
    // the options and called later by the server.
    options.subscription_ids = [fail_next]() -> std::uint64_t {
        if (fail_next->exchange(false)) throw std::runtime_error("no id today");
        return korvel::system::random_u64();
    };
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(Level::Error);
    *fail_next = true;
    LineClient unlucky(*h.port());
    EXPECT_TRUE(unlucky.closed());
    EXPECT_TRUE(logs.wait_for(Level::Error, "veyd2::irc",
                              "[IRC SERVER] Failed processing connection " + unlucky.local_address() +
                                  ": no id today"));
    // The exchange above has reset the flag, so this connection gets a random id; PING is answered
    // without registering, which makes it the shortest proof of service.
    LineClient next(*h.port());
    next.send("PING next");
    EXPECT_EQ(next.line(), "PONG next");
}

TEST_F(TaskFailureTest, AnExceptionInABroadcastCostsOnlyThatBroadcast) {
    IrcHarnessOptions options;
    // Throws for one text only, so the two messages below take the same path and differ just in
    // whether the node fails.
    options.on_broadcast = [](const Event& e) {
        if (e.privmsg().text == "explode") throw std::runtime_error("node exploded");
    };
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(Level::Error);
    LineClient alice(*h.port()), bob(*h.port());
    for (auto [c, nick] : {std::pair<LineClient*, const char*>{&alice, "alice"}, {&bob, "bob"}}) {
        c->register_as(nick);
        c->join("#a");
    }
    alice.send("PRIVMSG #a :explode");
    alice.send("PRIVMSG #a :after");
    // Bob sees the failed message as well, because local clients are served independently of the
    // node; the failure shows only in the broadcasts, where "after" is the single entry.
    EXPECT_EQ(bob.line(), ":alice!anon@veyd PRIVMSG #a :explode");
    EXPECT_EQ(bob.line(), ":alice!anon@veyd PRIVMSG #a :after");
    const auto sent = h.broadcasts(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].privmsg().text, "after");
    EXPECT_TRUE(logs.wait_for(Level::Error, "veyd2::irc", "[IRC SERVER] Broadcast failed, going on: node exploded"));
}

// A graph that fails once while the message task reads its root.
struct FlakyRoot : GraphRoot {
    asio::awaitable<std::pair<EventHash, std::uint64_t>> root_and_time() override {
        // The count goes up before the throw, so the first call fails and each later one returns
        // the fixed pair of an empty hash and time 1.
        if (calls++ == 0) throw std::runtime_error("graph exploded");
        co_return std::pair{EventHash{}, std::uint64_t{1}};
    }
    int calls = 0;
};

struct Recorded : PeerBroadcast {
    asio::awaitable<void> broadcast(Event event, ClientId) override {
        texts.push_back(event.privmsg().text);
        co_return;
    }
    std::vector<std::string> texts;
};

// Events from the graph: the first read fails, then one event, then the end.
struct FlakyView : EventSource {
    asio::awaitable<korvel::Result<Event>> next() override {
        // The first call finds 0 and throws, leaving 1; the second raises it to 2 and returns the
        // event; the third makes it 3 and reports a closed queue, which is what ends the task.
        if (calls++ == 0) throw std::runtime_error("view exploded");
        if (calls == 2) {
            Event e;
            e.action = PrivMsgEvent{"peer", "from the graph", "#a"};
            co_return e;
        }
        co_return korvel::fail(korvel::Error::queue_recv());
    }
    int calls = 0;
};

// Runs the two fan-out tasks directly, without a server, one after the other on the same executor.
// Both publish to one client directory, so a single mailbox collects what each of them let
// through.
TEST_F(TaskFailureTest, FanOutTasksGoOnAfterAnException) {
    auto ex = executor_->get_executor();
    auto clients = ClientDirectory::make();
    // Subscribed before either task runs, so that nothing published is missed; only the mailbox
    // half of the returned pair is needed.
    auto mailbox = clients->subscribe().second;
    veyd_test::LogCapture logs(Level::Error);

    auto view = std::make_shared<FlakyView>();
    const auto viewed = veyd_test::run_async(
        ex, IrcServer::listen_to_view(view, std::make_shared<IrcSeen>(), clients));
    EXPECT_FALSE(viewed) << "the task ends only when its queue closes";
    EXPECT_TRUE(logs.wait_for(Level::Error, "veyd2::irc", "[IRC SERVER] View task failed, going on: view exploded"));

    auto root = std::make_shared<FlakyRoot>();
    auto peers = std::make_shared<Recorded>();
    auto [sender, receiver] = fair_inbox(4);
    auto lane = sender.lane(99);
    // Both messages are queued before the task starts. The first meets the failing root and the
    // second the working one, which decides which of the two is lost.
    ASSERT_TRUE(lane->send(NotifierMsg{NotifierMsg::PrivMsg{{"w", "lost", "#a"}}}));
    ASSERT_TRUE(lane->send(NotifierMsg{NotifierMsg::PrivMsg{{"w", "kept", "#a"}}}));
    // With every sender gone the task ends once it has taken both.
    lane.reset();
    { InboxSender last = std::move(sender); }
    const auto ended = veyd_test::run_async(
        ex, IrcServer::listen_to_msgs(peers, root, std::make_shared<IrcSeen>(), std::move(receiver), clients,
                                      std::make_shared<DeliveryWindow>(8)));
    EXPECT_FALSE(ended);
    EXPECT_TRUE(logs.wait_for(Level::Error, "veyd2::irc", "[IRC SERVER] Message task failed, going on: graph exploded"));
    // The failed message had already left the queue and is not tried again: neither the peers nor
    // the local mailbox receive "lost".
    EXPECT_EQ(peers->texts, std::vector<std::string>{"kept"});
    std::vector<std::string> published;
    for (const auto& m : mailbox->take()) {
        // std::get throws if the mailbox holds any other kind of message, so this also checks that
        // nothing but chat text was published.
        published.push_back(std::get<ClientSubMsg::PrivMsg>(m.value).published->msg.text);
    }
    EXPECT_EQ(published, (std::vector<std::string>{"from the graph", "kept"}));
}

}  // namespace
}  // namespace veyd2::irc
