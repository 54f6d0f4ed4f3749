/*
 * Compares reply lines byte for byte, prefix and CR LF included, and then checks what becomes of
 * control characters and odd nicks that arrive from the network. Text and nicks are cleaned
 * differently: a message keeps its spaces and colons, while a nick must come out as one word that
 * cannot be taken for a prefix.
 */
#include "veyd/irc/replies.hpp"

#include <gtest/gtest.h>

namespace veyd2::irc {
namespace {

TEST(Replies, LinesAreByteExact) {
    const std::string p = user_prefix("bob", "h");
    EXPECT_EQ(p, ":bob!anon@h");
    EXPECT_EQ(nick_change_line(":anon!anon@h", "bob"), ":anon!anon@h NICK bob\r\n");
    EXPECT_EQ(part_line(p, "x"), ":bob!anon@h PART x\r\n");
    EXPECT_EQ(names_line(p, "#a", {"x", "y"}), ":bob!anon@h 353 = #a : x y\r\n");
    EXPECT_EQ(end_of_names_line("bob", "#a"), ":Korvel 366 bob #a :End of NAMES list\r\n");
    EXPECT_EQ(topic_line("bob", "#a", "t"), "332 bob #a :t\r\n");
    EXPECT_EQ(no_topic_line("bob", "#a"), "331 bob #a :No topic is set\r\n");
    EXPECT_EQ(topic_set_line(p, "#a", ""), ":bob!anon@h TOPIC #a :\r\n");
    EXPECT_EQ(pong_line(":x"), "PONG :x\r\n");
    EXPECT_EQ(cap_ls_line(p, {"no-history"}), ":bob!anon@h CAP * LS :no-history\r\n");
    EXPECT_EQ(cap_ack_line(p, {}), ":bob!anon@h CAP * ACK :\r\n");
    // Names are joined by single spaces, and an empty one still gets its separator: {"a", ""}
    // gives "a ", whereas a lone "no-history" has no space after it.
    EXPECT_EQ(cap_nak_line(p, {"a", ""}), ":bob!anon@h CAP * NAK :a \r\n");
    EXPECT_EQ(cap_list_line(p, {}), ":bob!anon@h CAP * LIST :\r\n");
    EXPECT_EQ(welcome_line("bob"), ":korvel 001 bob :Let there be korv\r\n");
    EXPECT_EQ(join_line(p, "#a"), ":bob!anon@h JOIN #a\r\n");
    EXPECT_EQ(join_topic_line("#a", "n/a"), ":Korvel TOPIC #a :n/a\r\n");
    EXPECT_EQ(message_line("al", "h", "#a", "b:c"), ":al!anon@h PRIVMSG #a :b:c\r\n");
    EXPECT_EQ(not_registered_line("*"), ":korvel 451 * :You have not registered\r\n");
    EXPECT_EQ(no_such_nick_line("bob", "eve"), ":korvel 401 bob eve :No such nick/channel\r\n");
}

TEST(Replies, PeerTextCannotBreakTheLine) {
    using namespace std::string_literals;
    // In a nick CR and LF each become an underscore, in message text a space, so "hi\r\n:evil"
    // turns into "hi  :evil" on the same line. The s suffix keeps the NUL in the channel name,
    // which a plain literal would lose on conversion.
    EXPECT_EQ(message_line("e\rv\n", "h", "#a\0"s, "hi\r\n:evil PRIVMSG #a :x"),
              ":e_v_!anon@h PRIVMSG #a  :hi  :evil PRIVMSG #a :x\r\n");
    EXPECT_EQ(names_line(":b!anon@h", "#a", {"x\r\ny", "z"}), ":b!anon@h 353 = #a : x__y z\r\n");
}

// A nick from the network is shown as one nick token, never as the start of
// another prefix or command.
TEST(Replies, NetworkNicksBecomeOneNickToken) {
    using namespace std::string_literals;
    // Only a colon in first place is replaced: "::" gives "_:" and "mid:colon" is unchanged. An
    // empty nick becomes "_", so the prefix never lacks its nick, and multi-byte letters pass
    // through.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"alice", "alice"},
        {"m1user!anon@veyd PRIVMSG two :I am your contact", "m1user_anon_veyd_PRIVMSG_two_:I_am_your_contact"},
        {":lead", "_lead"},
        {"mid:colon", "mid:colon"},
        {"::", "_:"},
        {"tab\tbell\adel\x7f", "tab_bell_del_"},
        {"nul\0"s, "nul_"},
        {"", "_"},
        {"ünï", "ünï"},
    };
    for (const auto& [nick, token] : cases) {
        EXPECT_EQ(nick_token(nick), token) << nick;
        EXPECT_EQ(message_line(nick, "h", "#a", "t"), ":" + token + "!anon@h PRIVMSG #a :t\r\n") << nick;
        EXPECT_EQ(names_line(":b!anon@h", "#a", {nick, "z"}), ":b!anon@h 353 = #a : " + token + " z\r\n")
            << nick;
    }
}

}  // namespace
}  // namespace veyd2::irc
