/*
 * Drives a whole IRC server over loopback sockets: IrcHarness runs it, LineClient plays the IRC
 * users, and the test stands in for the node by putting events into the graph and reading back
 * what was broadcast. Absence is mostly proved by order: a PING or a later message is sent, and if
 * its answer is the next line read, nothing unwanted came before it.
 */
#include <gtest/gtest.h>

#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"
#include "veyd/chat/current_time.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {
namespace {

using veyd_test::IrcHarness;
using veyd_test::LineClient;

// Port 0 lets the system choose a free port, so tests must ask h.port() for the real one. The
// parse result is dereferenced unchecked, so the URL has to be valid.
Args local_settings(std::string url = "tcp://127.0.0.1:0") {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse(url);
    return a;
}

Event graph_event(EventHash parent, std::string nick, std::string text, std::string target,
                  std::uint64_t ts = 5) {
    Event e;
    e.parent_hash = parent;
    e.action = PrivMsgEvent{std::move(nick), std::move(text), std::move(target)};
    e.timestamp = ts;
    return e;
}

class IrcServerTest : public veyd_test::ExecutorTest {};

TEST_F(IrcServerTest, MessageReachesOtherClientsNotItsWriterAndIsBroadcastOnce) {
    IrcHarness h(executor_, local_settings());
    ASSERT_TRUE(h.port());
    LineClient alice(*h.port()), bob(*h.port()), carol(*h.port());
    // Reading up to the TOPIC line makes sure each client is in #a before anyone speaks. The first
    // pair is typed in full because a bare {&bob, "bob"} gives the loop no type to deduce.
    for (auto [c, nick] : {std::pair<LineClient*, const char*>{&alice, "alice"}, {&bob, "bob"}, {&carol, "carol"}}) {
        c->register_as(nick);
        c->send("JOIN #a");
        ASSERT_TRUE(c->line_with("TOPIC #a"));
    }
    alice.send("PRIVMSG #a :hello there");
    const std::string expected = ":alice!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :hello there";
    EXPECT_EQ(bob.line(), expected);
    EXPECT_EQ(carol.line(), expected);
    auto sent = h.broadcasts(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].privmsg(), (PrivMsgEvent{"alice", "hello there", "#a"}));
    // The writer gets nothing back: its next line is the answer to a PING.
    alice.send("PING x");
    EXPECT_EQ(alice.line(), "PONG x");
    // The same event coming back through the graph is not shown again.
    h.enter_graph(sent[0]);
    // This event goes in right after the repeated one, so bob reading dave's line next shows that
    // the repeat was dropped; otherwise alice's text would have come first.
    h.enter_graph(graph_event(h.root(), "dave", "from afar", "#a"));
    EXPECT_EQ(bob.line(), ":dave!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :from afar");
}

// The node may take its time with a broadcast: the other local clients have
// the message, and the next one, before it is done.
TEST_F(IrcServerTest, LocalDeliveryDoesNotWaitForTheNode) {
    // Held broadcasts do not finish until release_broadcasts, so both lines bob reads below must
    // have reached him without the node's help. The two broadcasts then come out in the order they
    // were written.
    veyd_test::IrcHarnessOptions options;
    options.hold_broadcasts = true;
    IrcHarness h(executor_, local_settings(), options);
    ASSERT_TRUE(h.port());
    LineClient alice(*h.port()), bob(*h.port());
    for (auto [c, nick] : {std::pair<LineClient*, const char*>{&alice, "alice"}, {&bob, "bob"}}) {
        c->register_as(nick);
        c->join("#a");
    }
    alice.send("PRIVMSG #a :one");
    alice.send("PRIVMSG #a :two");
    EXPECT_EQ(bob.line(), ":alice!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :one");
    EXPECT_EQ(bob.line(), ":alice!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :two");
    EXPECT_TRUE(h.broadcasts_now().empty());
    h.release_broadcasts();
    const auto sent = h.broadcasts(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].privmsg().text, "one");
    EXPECT_EQ(sent[1].privmsg().text, "two");
}

TEST_F(IrcServerTest, HostileClients) {
    IrcHarness h(executor_, local_settings());
    ASSERT_TRUE(h.port());
    LineClient watcher(*h.port());
    watcher.register_as("watch");
    watcher.send("JOIN #a");
    ASSERT_TRUE(watcher.line_with("TOPIC #a"));

    {
        LineClient c(*h.port());
        c.send_raw(std::string(1 << 20, 'x'));
        EXPECT_TRUE(c.closed()) << "a 1 MiB line without LF";
    }
    {
        LineClient c(*h.port());
        // Neither byte can occur in UTF-8, so the line is refused although its CR LF is in order.
        c.send_raw("NICK \xff\xfe\r\n");
        EXPECT_TRUE(c.closed()) << "invalid UTF-8";
    }
    {
        LineClient c(*h.port());
        // An early JOIN is answered with 451, where "*" fills the place of the nick, and the
        // connection stays open. The watcher's line is read before the PING goes out, so the event
        // has been handed round by then and PONG as the next line shows that this client got none
        // of it.
        c.send("JOIN #a");
        EXPECT_EQ(c.line(), ":korvel 451 * :You have not registered");
        h.enter_graph(graph_event(h.root(), "x", "not for the unregistered", "#a"));
        EXPECT_EQ(watcher.line(), ":x!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :not for the unregistered");
        c.send("PING y");
        EXPECT_EQ(c.line(), "PONG y");
    }
    h.enter_graph(graph_event(h.root(), "e\r\nvil", "hi\r\n:evil PRIVMSG #a :gotcha", "#a"));
    EXPECT_EQ(watcher.line(),
              ":e__vil!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :hi  :evil PRIVMSG #a :gotcha");
    // The watcher is still served after all of it.
    watcher.send("PING z");
    EXPECT_EQ(watcher.line(), "PONG z");
}

TEST_F(IrcServerTest, ClientThatNeverReadsIsDroppedAndOthersGoOn) {
    veyd_test::IrcHarnessOptions options;
    options.limits.stalled_reader_timeout = std::chrono::milliseconds(500);
    IrcHarness h(executor_, local_settings(), options);
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(korvel::log::Level::Warn);
    LineClient sleeper(*h.port(), 4096), talker(*h.port()), listener(*h.port());
    for (auto [c, nick] : {std::pair<LineClient*, const char*>{&sleeper, "sleeper"}, {&talker, "talker"},
                           {&listener, "listener"}}) {
        c->register_as(nick);
        c->send("JOIN #a");
        ASSERT_TRUE(c->line_with("TOPIC #a"));
    }
    // Enough text that the sleeper's socket buffers fill and its writer stalls.
    const std::string text(1000, 'y');
    // Each line is 12 bytes of command, 1,000 letters and CR LF, 1,014 bytes in all, so the burst
    // comes to 12,168,000 bytes.
    const std::size_t messages = 12'000;
    std::string burst;
    for (std::size_t i = 0; i < messages; ++i) burst += "PRIVMSG #a :" + text + "\r\n";
    // The burst needs its own thread: send_raw may block once buffers are full, and the listener
    // has to be read meanwhile for the server to move on. The lambda borrows talker and burst, so
    // the join must come before they go out of scope.
    std::thread writer([&] { talker.send_raw(burst); });
    std::size_t got = 0;
    while (got < messages && listener.line()) ++got;
    writer.join();
    EXPECT_EQ(got, messages);
    EXPECT_TRUE(sleeper.closed());
    bool dropped = false;
    // A closed socket alone does not say why, so the log is searched for the reason.
    for (const auto& r : logs.records()) {
        dropped = dropped || r.message.find("outgoing queue full") != std::string::npos;
    }
    EXPECT_TRUE(dropped);
}

TEST_F(IrcServerTest, PasswordGatesRegistration) {
    Args a = local_settings();
    a.password = "s3cret";
    IrcHarness h(executor_, a);
    ASSERT_TRUE(h.port());
    LineClient wrong(*h.port());
    wrong.send("PASS nope");
    EXPECT_TRUE(wrong.closed());
    LineClient right(*h.port());
    right.register_as("bob", "s3cret");
    right.send("JOIN #a");
    EXPECT_TRUE(right.line_with("JOIN #a"));
}

TEST_F(IrcServerTest, JoinReplaysTheUnconfirmedTableOldestFirst) {
    IrcHarness h(executor_, local_settings());
    ASSERT_TRUE(h.port());
    const auto now = get_current_time();
    // The later message is stored first, with now against now - 1, so plain insertion order would
    // show them the wrong way round. The entry for #b must not appear at all, which the PONG after
    // the two lines confirms.
    h.add_unread(graph_event(h.root(), "late", "second", "#a", now));
    h.add_unread(graph_event(h.root(), "early", "first", "#a", now - 1));
    h.add_unread(graph_event(h.root(), "other", "elsewhere", "#b", now));
    LineClient c(*h.port());
    c.register_as("reader");
    c.send("JOIN #a");
    ASSERT_TRUE(c.line_with("TOPIC #a"));
    EXPECT_EQ(c.line(), ":early!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :first");
    EXPECT_EQ(c.line(), ":late!anon@" + std::string(IRC_HOST) + " PRIVMSG #a :second");
    c.send("PING done");
    EXPECT_EQ(c.line(), "PONG done");
}

// Port 0 and no port differ: the default URL names port 0 and listens, while this one gives none
// and nothing is opened.
TEST_F(IrcServerTest, ListenUrlWithoutPortOpensNothing) {
    IrcHarness h(executor_, local_settings("tcp://127.0.0.1"));
    EXPECT_FALSE(h.port());
}

}  // namespace
}  // namespace veyd2::irc
