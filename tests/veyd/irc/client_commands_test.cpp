#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {
namespace {

using korvel::ErrorTag;
using testing::ClientFixture;
using V = std::vector<std::string>;

std::string P(std::string_view nick) { return ":" + std::string(nick) + "!anon@" + std::string(IRC_HOST); }

Args with_password(std::string pw) {
    Args a = Args::defaults({});
    a.password = std::move(pw);
    return a;
}

TEST(IrcConfig, FreshStateAndAutojoinEntries) {
    Args a = Args::defaults({});
    a.channels["#conf"].topic = "t";
    a.autojoin = {"#conf", "#two", "#two", "plain"};
    auto c = *IrcConfig::make(a);
    EXPECT_EQ(c.nickname, "anon");
    EXPECT_EQ(c.password, "");
    EXPECT_EQ(c.capabilities, (std::unordered_map<std::string, bool>{{"no-history", false}}));
    EXPECT_TRUE(c.is_cap_end);
    EXPECT_FALSE(c.is_nick_init || c.is_user_init || c.is_registered || c.is_pass_init);
    ASSERT_EQ(c.channels.size(), 3u);
    EXPECT_EQ(c.channels["#conf"].topic, "t");
    for (auto name : {"#two", "plain"}) {
        const auto& ch = c.channels[name];
        EXPECT_FALSE(ch.topic || ch.secret || ch.joined);
        EXPECT_TRUE(ch.names.empty());
    }
}

TEST(Registration, CapNegotiationHoldsWelcomeUntilEnd) {
    Args a = Args::defaults({});
    a.channels["#a"];
    ClientFixture f(a);
    f.lines({"CAP LS 302"});
    EXPECT_EQ(f.take(), V{P("anon") + " CAP * LS :no-history\r\n"});
    f.lines({"NICK bob", "USER u 0 * :u"});
    EXPECT_EQ(f.take(), V{P("anon") + " NICK bob\r\n"});
    f.lines({"CAP END"});
    EXPECT_EQ(f.take(), (V{":korvel 001 bob :Let there be korv\r\n", P("bob") + " JOIN #a\r\n",
                           ":Korvel TOPIC #a :n/a\r\n"}));
    EXPECT_TRUE(f.client->irc_config().is_registered);
}

TEST(Registration, NickThenUserWelcomesAfterUser) {
    ClientFixture f;
    f.lines({"NICK bob"});
    f.take();
    f.lines({"USER u 0 * :u"});
    EXPECT_EQ(f.take(), V{":korvel 001 bob :Let there be korv\r\n"});
}

TEST(Registration, PasswordSteps) {
    struct Case {
        std::optional<std::string> password;
        std::vector<std::string_view> lines;
        bool registered;  // else the last line ends the connection
    } cases[] = {
        {std::nullopt, {"USER u 0 * :u"}, false},
        {std::nullopt, {"NICK bob", "USER u 0 * :u"}, true},
        {std::nullopt, {"PASS anything"}, false},
        {"pw", {"NICK bob", "USER u 0 * :u"}, false},
        {"pw", {"PASS wrong"}, false},
        {"pw", {"PASS pw", "NICK bob", "USER u 0 * :u"}, true},
        {"pw", {"pa\xc5\xbf\xc5\xbf pw", "NICK bob", "USER u 0 * :u"}, true},
        {"pw", {"PASS :pw"}, false},
    };
    for (const auto& c : cases) {
        Args a = Args::defaults({});
        a.password = c.password;
        ClientFixture f(a);
        korvel::Result<void> last;
        for (auto l : c.lines) last = f.line(l);
        EXPECT_EQ(f.client->irc_config().is_registered, c.registered) << c.lines.back();
        if (!c.registered) {
            ASSERT_FALSE(last) << c.lines.back();
            EXPECT_EQ(last.error().tag(), ErrorTag::NetworkServiceStopped);
        }
    }
}

TEST(Registration, OnlyRegistrationCommandsRunBeforeIt) {
    ClientFixture f(with_password("pw"));
    f.lines({"JOIN #a", "PRIVMSG #a :hi", "MODE x"});
    EXPECT_EQ(f.take(), V(3, ":korvel 451 * :You have not registered\r\n"));
    f.lines({"NICK bob", "PING x"});
    EXPECT_EQ(f.take(), (V{P("anon") + " NICK bob\r\n", "PONG x\r\n"}));
    f.lines({"TOPIC #a"});
    EXPECT_EQ(f.take(), V{":korvel 451 bob :You have not registered\r\n"});
    EXPECT_FALSE(f.client->irc_config().channels.contains("#a"));
    EXPECT_TRUE(f.handed.empty());
    // Nothing from the network before registration either.
    EXPECT_TRUE(f.client->process_msg({"x", "hi", "#a"}));
    EXPECT_TRUE(f.take().empty());
}

TEST(Commands, LineAndNickLimits) {
    ClientFixture f;
    f.register_as("bob");
    EXPECT_TRUE(f.line("PING " + std::string(1019, 'x')));
    auto too_long = f.line("PING " + std::string(1020, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().tag(), ErrorTag::MalformedPacket);
    f.take();
    f.lines({"NICK " + std::string(33, 'n')});
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ(f.client->irc_config().nickname, "bob");
    f.lines({"NICK " + std::string(32, 'n')});
    EXPECT_EQ(f.take(), V{P("bob") + " NICK " + std::string(32, 'n') + "\r\n"});
}

TEST(Commands, LongNickDoesNotCountForRegistration) {
    ClientFixture f;
    f.lines({"NICK " + std::string(33, 'n'), "USER u 0 * :u"});
    EXPECT_FALSE(f.client->irc_config().is_registered);
}

TEST(Commands, Capabilities) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"CAP REQ :no-history", "CAP LIST", "CAP REQ :no-history ", "CAP NEW", "CAP END"});
    EXPECT_EQ(f.take(), (V{P("bob") + " CAP * ACK :no-history\r\n", P("bob") + " CAP * NAK :\r\n",
                           P("bob") + " CAP * LIST :no-history\r\n",
                           P("bob") + " CAP * ACK :no-history\r\n", P("bob") + " CAP * NAK :\r\n"}));
    auto r = f.line("CAP REQ no-history");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), ErrorTag::MalformedPacket);
}

TEST(Registration, UnknownCapSubcommandHoldsRegistration) {
    ClientFixture f;
    f.lines({"CAP FOO", "NICK bob", "USER u 0 * :u"});
    EXPECT_FALSE(f.client->irc_config().is_registered);
    f.lines({"CAP END"});
    EXPECT_TRUE(f.client->irc_config().is_registered);
}

TEST(Commands, RepliesTable) {
    struct Case {
        std::string_view line;
        V replies;
    } cases[] = {
        {"NAMES #empty,#full", {}},
        {"NAMES #full", {P("bob") + " 353 = #full : x y\r\n", ":Korvel 366 bob #full :End of NAMES list\r\n"}},
        {"TOPIC conf", {"331 bob conf :No topic is set\r\n"}},
        {"TOPIC #nope :x", {}},
        {"TOPIC #nope", {}},
        {"TOPIC conf :", {P("bob") + " TOPIC conf :\r\n"}},
        {"TOPIC #full :a b:c", {P("bob") + " TOPIC #full :a b:c\r\n"}},
        {"PART plain", {P("bob") + " PART plain\r\n"}},
        {"PING one two", {"PONG one\r\n"}},
        {"PING :x", {"PONG :x\r\n"}},
        {"JOIN :#a", {}},
        {"MODE bob +i", {}},
        {"WHO #a", {}},
        {"PONG x", {}},
    };
    for (const auto& c : cases) {
        Args a = Args::defaults({});
        a.channels["#empty"];
        a.channels["conf"];
        a.channels["#full"].names = {"x", "y"};
        a.channels["#full"].joined = true;
        ClientFixture f(a);
        f.register_as("bob");
        auto r = f.line(c.line);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(f.take(), c.replies) << c.line;
    }
}

TEST(Commands, TopicOfJoinedChannelIsNa) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"JOIN #new", "TOPIC #new"});
    EXPECT_EQ(f.take().back(), "332 bob #new :n/a\r\n");
}

TEST(Commands, ColonParametersKeepTheColon) {
    ClientFixture f;
    f.register_as("bob");
    f.lines({"NICK :bob"});
    EXPECT_EQ(f.client->irc_config().nickname, ":bob");
}

TEST(Commands, QuitEndsTheConnection) {
    ClientFixture f;
    auto with_message = f.line("QUIT :bye");
    ASSERT_FALSE(with_message);
    EXPECT_EQ(with_message.error().tag(), ErrorTag::NetworkServiceStopped);
    auto bare = f.line("QUIT");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().tag(), ErrorTag::MalformedPacket);
}

TEST(Commands, FailedWriteFailsTheCommand) {
    ClientFixture f;
    f.sink->failure = korvel::Error::io(korvel::IoErrorKind::BrokenPipe);
    auto r = f.line("NICK bob");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), ErrorTag::Io);
    EXPECT_EQ(f.client->irc_config().nickname, "bob");
}

}  // namespace
}  // namespace veyd2::irc
