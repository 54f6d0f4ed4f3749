/*
 * Checks line cleaning, word parsing and splitting as pure text functions, mostly from tables of
 * inputs. Failures are compared by error tag, which keeps two kinds of bad input apart:
 * ChannelStopped for a line with no text or no LF, MalformedPacket for one with fewer than two
 * words.
 */
#include "veyd/irc/line.hpp"

#include <gtest/gtest.h>

namespace veyd2::irc {
namespace {

using korvel::ErrorTag;

// At most one CR goes with the LF: "x\r\r\n" loses its last two bytes and keeps the first CR, and
// a CR inside the text stays.
TEST(CleanInputLine, StripsOneLineEnd) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"NICK bob\r\n", "NICK bob"},
        {"NICK bob\n", "NICK bob"},
        {"PRIVMSG #a :\xc3\xa9\n", "PRIVMSG #a :\xc3\xa9"},
        {"x\r\r\n", "x\r"},
        {"a\rb\n", "a\rb"},
    };
    for (const auto& c : cases) {
        auto r = clean_input_line(c.in);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out);
    }
}

TEST(CleanInputLine, EmptyLoneLineEndAndUnterminatedStopTheChannel) {
    for (std::string_view in : {"", "\n", "\r\n", "x", "NICK bob", "\r"}) {
        auto r = clean_input_line(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().tag(), ErrorTag::ChannelStopped);
    }
}

TEST(ParseLine, UpperCasesCommandAndKeepsFirstParameter) {
    struct Case {
        std::string_view in, command, param;
    } cases[] = {
        {"nick  bob third", "NICK", "bob"},
        {"join\t#a", "JOIN", "#a"},
        {"  ping :x  ", "PING", ":x"},
        {"stra\xc3\x9f" "e x", "STRASSE", "x"},     // sharp s grows to SS
        {"\xc4\xb1nfo x", "INFO", "x"},             // dotless i becomes I
        {"pa\xc5\xbf\xc5\xbf secret", "PASS", "secret"},  // long s becomes S
        {":prefix PRIVMSG #a", ":PREFIX", "PRIVMSG"},
    };
    for (const auto& c : cases) {
        auto r = parse_line(c.in);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(r->first, c.command);
        EXPECT_EQ(r->second, c.param);
    }
}

TEST(ParseLine, FewerThanTwoWordsIsMalformed) {
    // A vertical tab does not separate words, so "NICK\vbob" counts as one, while the plain tab in
    // "join\t#a" does separate.
    for (std::string_view in : {"QUIT", "   ", "", "NICK\vbob"}) {
        auto r = parse_line(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().tag(), ErrorTag::MalformedPacket);
    }
}

TEST(SplitOn, KeepsEmptyPieces) {
    EXPECT_EQ(split_on("#a,,#b,", ','), (std::vector<std::string>{"#a", "", "#b", ""}));
    EXPECT_EQ(split_on("", ','), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace veyd2::irc
