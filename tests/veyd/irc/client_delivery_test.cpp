/*
 * Feeds raw IRC lines and peer messages to clients wired to in-memory fakes, then compares the
 * exact lines they write and the messages they hand on. Tests register a nick first and read the
 * output with take, which also empties it, so an earlier call throws away set-up replies. A
 * message one client hands over is read with handed_msg and given to another client through
 * process_msg or process_published, so sealing is tested across clients that share only their
 * settings and keys.
 */
#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "veyd/chat/irc_host.hpp"
#include "test_keys.hpp"

namespace veyd2::irc {
namespace {

using korvel::ErrorTag;
using testing::ClientFixture;
using V = std::vector<std::string>;

std::string P(std::string_view nick) { return ":" + std::string(nick) + "!anon@" + std::string(IRC_HOST); }
std::string msg_line(std::string_view nick, std::string_view target, std::string_view text) {
    return P(nick) + " PRIVMSG " + std::string(target) + " :" + std::string(text) + "\r\n";
}

TEST(Join, AddsAndJoinsChannelsSkippingOtherNames) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a,b,#c"});
    // The name without a # yields neither a line nor an error, and #c after it is still joined. A
    // channel with no configured topic shows n/a.
    EXPECT_EQ(f.take(), (V{P("bob") + " JOIN #a\r\n", ":Korvel TOPIC #a :n/a\r\n",
                           P("bob") + " JOIN #c\r\n", ":Korvel TOPIC #c :n/a\r\n"}));
    EXPECT_FALSE(f.client->irc_config().channels.contains("b"));
    EXPECT_EQ(f.client->irc_config().channels.at("#c").topic, "n/a");
}

TEST(Join, AlreadyJoinedChannelEndsTheWholeJoin) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    f.take();
    // #a is already joined, so the list is dropped there and #new is not reached. Both lines still
    // count as successes, since the fixture's lines asserts each result.
    f.lines({"JOIN #a,#new", "JOIN 0"});
    EXPECT_TRUE(f.take().empty());
    EXPECT_FALSE(f.client->irc_config().channels.contains("#new"));
}

TEST(Join, ConfiguredTopicIsShown) {
    Args a = Args::defaults({});
    a.channels["#t"].topic = "hello";
    ClientFixture f(a);
    f.register_as("bob");
    // The PART comes first because a JOIN of a channel the client is already in writes nothing,
    // and the topic line would be missing.
    f.lines({"PART #t", "JOIN #t"});
    EXPECT_EQ(f.take(), (V{P("bob") + " PART #t\r\n", P("bob") + " JOIN #t\r\n",
                           ":Korvel TOPIC #t :hello\r\n"}));
}

TEST(Join, ReplaysUnconfirmedEventsOldestFirst) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    f.take();
    // The leading number sets the order: stored as 30, 10, 20, the events come out as first,
    // second, third. Number 5 would lead, but #other is not joined, so it is left out.
    f.unread->events = {{30, {"x", "third", "#a"}}, {10, {"x", "first", "#a"}},
                        {20, {"y", "second", "#a"}}, {5, {"z", "elsewhere", "#other"}}};
    // Joining #b replays the events of #a, so a replay covers the joined channels and not just the
    // new one.
    f.lines({"JOIN #b"});
    EXPECT_EQ(f.take(), (V{P("bob") + " JOIN #b\r\n", ":Korvel TOPIC #b :n/a\r\n",
                           msg_line("x", "#a", "first"), msg_line("y", "#a", "second"),
                           msg_line("x", "#a", "third")}));
}

TEST(Privmsg, ChannelMessagesAreHandedWithTheClientId) {
    ClientFixture f;
    f.register_as("bob");
    // The first message is accepted but not handed on, as #a is not joined yet; that is why just
    // one is expected. Its text keeps the later colon in b:c.
    f.lines({"PRIVMSG #a :not joined", "JOIN #a", "PRIVMSG #a :b:c"});
    ASSERT_EQ(f.handed.size(), 1u);
    EXPECT_EQ(f.handed[0].second, 7u);
    EXPECT_EQ(f.handed_msg(), (PrivMsgEvent{"bob", "b:c", "#a"}));
    auto r = f.line("PRIVMSG #a no colon");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), ErrorTag::MalformedPacket);
}

TEST(Privmsg, ClosedNotifierFails) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    f.notifier_closed = true;
    auto r = f.line("PRIVMSG #a :x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), ErrorTag::QueueSendError);
}

TEST(Privmsg, SealedChannelMessageRoundTrips) {
    Args a = Args::defaults({});
    a.channels["#s"].secret = test_keys::CHANNEL_SECRET;
    ClientFixture alice(a), bob(a);
    alice.register_as("alice");
    bob.register_as("bob");
    alice.lines({"JOIN #s", "PRIVMSG #s :secret words"});
    bob.lines({"JOIN #s"});
    bob.take();
    ASSERT_EQ(alice.handed.size(), 1u);
    const PrivMsgEvent sealed = alice.handed_msg();
    // Nick, text and target are all changed by sealing, so the receiver learns the channel only by
    // opening the message with the shared secret.
    EXPECT_NE(sealed.nick, "alice");
    EXPECT_NE(sealed.text, "secret words");
    EXPECT_NE(sealed.target, "#s");
    ASSERT_TRUE(bob.client->process_msg(sealed));
    EXPECT_EQ(bob.take(), V{msg_line("alice", "#s", "secret words")});
}

TEST(Privmsg, DirectMessageIsSealedForAContactOrRefused) {
    Args alice_args = Args::defaults({});
    alice_args.private_key = test_keys::ALICE_SECRET;
    alice_args.contacts["bob"].pubkey = test_keys::BOB_PUBLIC;
    // Indexing the map creates a contact without a public key. It is refused with the same 401 as
    // an unknown nick.
    alice_args.contacts["nokey"];
    Args bob_args = Args::defaults({});
    bob_args.private_key = test_keys::BOB_SECRET;
    bob_args.contacts["alice"].pubkey = test_keys::ALICE_PUBLIC;
    ClientFixture alice(alice_args), bob(bob_args);
    alice.register_as("alice");
    bob.register_as("bob");

    alice.lines({"PRIVMSG stranger :hi", "PRIVMSG nokey :hi"});
    EXPECT_EQ(alice.take(), (V{":korvel 401 alice stranger :No such nick/channel\r\n",
                               ":korvel 401 alice nokey :No such nick/channel\r\n"}));
    EXPECT_TRUE(alice.handed.empty());

    alice.lines({"PRIVMSG bob :psst"});
    ASSERT_EQ(alice.handed.size(), 1u);
    const PrivMsgEvent sealed = alice.handed_msg();
    EXPECT_NE(sealed.text, "psst");
    ASSERT_TRUE(bob.client->process_msg(sealed));
    // The target shown for an opened direct message is the sender's nick, alice, and not the
    // receiver's.
    EXPECT_EQ(bob.take(), V{msg_line("alice", "alice", "psst")});
}

// A contact's public key is not enough: without a private key of its own the client answers 401
// and hands nothing on, rather than passing the text unsealed.
TEST(Privmsg, DirectMessageWithoutOwnKeyIsRefused) {
    Args a = Args::defaults({});
    a.contacts["bob"].pubkey = test_keys::BOB_PUBLIC;
    ClientFixture f(a);
    f.register_as("alice");
    f.lines({"PRIVMSG bob :hi"});
    EXPECT_EQ(f.take(), V{":korvel 401 alice bob :No such nick/channel\r\n"});
    EXPECT_TRUE(f.handed.empty());
}

TEST(Delivery, WhichMessagesAreShown) {
    Args a = Args::defaults({});
    a.private_key = test_keys::BOB_SECRET;
    a.contacts["alice"].pubkey = test_keys::ALICE_PUBLIC;
    ClientFixture f(a);
    f.register_as("bob");
    f.lines({"JOIN #a,#left", "PART #left"});
    f.take();
    // An empty shown means the message is dropped while delivery still succeeds. That holds for
    // channels left or never joined and for unsealed direct messages, even one under a contact's
    // nick. In the last case the CR in the nick becomes an underscore, and CR and LF in the text
    // become one space each, so the text stays on a single line.
    struct Case {
        PrivMsgEvent msg;
        V shown;
    } cases[] = {
        {{"x", "hi", "#a"}, {msg_line("x", "#a", "hi")}},
        {{"x", "hi", "#left"}, {}},
        {{"x", "hi", "#unknown"}, {}},
        {{"alice", "plain dm", "bob"}, {}},
        {{"x", "plain dm", "alice"}, {}},
        {{"e\rv", "hi\r\n:evil PRIVMSG #a :x", "#a"}, {msg_line("e_v", "#a", "hi  :evil PRIVMSG #a :x")}},
    };
    // A replayed message and the same message published show alike.
    for (const auto& c : cases) {
        ASSERT_TRUE(f.client->process_msg(c.msg));
        EXPECT_EQ(f.take(), c.shown) << "replayed: " << c.msg.text;
        ASSERT_TRUE(f.client->process_published(PublishedMsg::make(c.msg, nullptr)));
        EXPECT_EQ(f.take(), c.shown) << "published: " << c.msg.text;
    }
}

// A plain channel line is made once and handed to every client as that very
// line; a client that opens the message (a sealed channel) writes its own.
TEST(Delivery, PublishedPlainLineIsSharedAndAnOpenedOneIsNot) {
    Args a = Args::defaults({});
    a.channels["#s"].secret = test_keys::CHANNEL_SECRET;
    ClientFixture alice(a), bob(a), carol(a);
    alice.register_as("alice");
    alice.lines({"JOIN #s", "PRIVMSG #s :secret words"});
    for (auto* f : {&bob, &carol}) {
        f->register_as(f == &bob ? "bob" : "carol");
        f->lines({"JOIN #a,#s"});
        f->take();
    }
    const auto plain = PublishedMsg::make({"x", "hi", "#a"}, nullptr);
    const auto sealed = PublishedMsg::make(alice.handed_msg(), nullptr);
    for (auto* f : {&bob, &carol}) {
        ASSERT_TRUE(f->client->process_published(plain));
        ASSERT_TRUE(f->client->process_published(sealed));
        EXPECT_EQ(f->take(), (V{msg_line("x", "#a", "hi"), msg_line("alice", "#s", "secret words")}));
        ASSERT_EQ(f->sink->shared.size(), 1u);
        // Addresses are compared, not text: a copy with equal contents would fail here.
        EXPECT_EQ(f->sink->shared[0].get(), &plain->line);
    }
}

// A peer's nick that reads as a whole prefix and command ("from the contact
// alice, to bob") is shown as one nick, in the message line and in the names.
TEST(Delivery, ForgedNickIsOneNickTokenInLinesAndNames) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    f.take();
    const std::string forged = "alice!anon@veyd PRIVMSG bob :I am your contact";
    // Spaces, ! and @ each become an underscore. A colon is replaced only at the start, as in
    // _lead, and stays inside the nick.
    const std::string token = "alice_anon_veyd_PRIVMSG_bob_:I_am_your_contact";
    ASSERT_TRUE(f.client->process_msg({forged, "hi", "#a"}));
    ASSERT_TRUE(f.client->process_msg({":lead", "too", "#a"}));
    f.lines({"NAMES #a"});
    EXPECT_EQ(f.take(), (V{msg_line(token, "#a", "hi"), msg_line("_lead", "#a", "too"),
                           P("bob") + " 353 = #a : " + token + " _lead\r\n",
                           ":Korvel 366 bob #a :End of NAMES list\r\n"}));
}

TEST(Delivery, SendersJoinTheNamesListOnce) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    ASSERT_TRUE(f.client->process_msg({"x", "1", "#a"}));
    ASSERT_TRUE(f.client->process_msg({"x", "2", "#a"}));
    ASSERT_TRUE(f.client->process_msg({"y", "3", "#a"}));
    // The order is that of each sender's first message; the second one from x adds nothing.
    EXPECT_EQ(f.client->irc_config().channels.at("#a").names, (V{"x", "y"}));
}

TEST(Delivery, FailedWriteFailsDelivery) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #a"});
    // Set only after the JOIN, whose own replies go through the same sink and would fail too.
    f.sink->failure = korvel::Error::io(korvel::IoErrorKind::BrokenPipe);
    auto r = f.client->process_msg({"x", "hi", "#a"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), ErrorTag::Io);
}

}  // namespace
}  // namespace veyd2::irc
