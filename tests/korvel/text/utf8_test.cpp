/*
 * Checks where UTF-8 validation stops and how it describes the fault, then the two text forms of
 * that error and the decoding of a leading character. The central distinction is between a
 * sequence that is already wrong, which has a length, and one that the end of input cut short,
 * which has none.
 */
#include "korvel/text/utf8.hpp"

#include <gtest/gtest.h>

namespace korvel::text {
namespace {

using namespace std::string_literals;

struct CheckCase {
    std::string bytes;
    std::optional<Utf8Error> expected;
};

// A fault covers the longest prefix that could still have begun a character. In "x\xe2\x82(" the x
// is valid, E2 82 is a good start and "(" breaks it, giving index 1 and length 2. After E0 the
// second byte must be at least A0, so E0 80 is wrong at once and counts one byte.
TEST(CheckUtf8, FindsTheFirstBadSequenceAndItsLength) {
    const auto ok = std::optional<Utf8Error>();
    const auto bad = [](std::size_t at, std::uint8_t len) { return Utf8Error{at, len}; };
    // No length means that more input could still complete the character, which matters to a
    // caller that reads in chunks.
    const auto cut = [](std::size_t at) { return Utf8Error{at, std::nullopt}; };
    const CheckCase cases[] = {
        {"", ok},
        {"plain ascii\0with nul"s, ok},
        {"\u00e9\u20ac\U0001F600\U0010FFFF", ok},
        {"\x80", bad(0, 1)},                     // lone continuation byte
        {"ab\xc0\xaf", bad(2, 1)},               // overlong lead
        {"\xc1\xbf", bad(0, 1)},
        {"\xe0\x80\x80", bad(0, 1)},             // overlong three-byte form
        {"\xed\xa0\x80", bad(0, 1)},             // surrogate
        {"\xf0\x80\x80\x80", bad(0, 1)},         // overlong four-byte form
        {"\xf4\x90\x80\x80", bad(0, 1)},         // above U+10FFFF
        {"\xf5\x80\x80\x80", bad(0, 1)},
        {"\xff", bad(0, 1)},
        {"\xc3(", bad(0, 1)},
        {"x\xe2\x82(", bad(1, 2)},
        {"\xf0\x9f\x98(", bad(0, 3)},
        {"\xc3", cut(0)},                         // input ends inside a sequence
        {"ok\xe2\x82", cut(2)},
        {"\xf0\x9f\x98", cut(0)},
        {"\xe0\x80", bad(0, 1)},                  // a wrong byte wins over a missing one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_utf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    }
}

// The byte 0x61 is valid and E2 82 lacks its third byte, hence index 1 and no length.
TEST(CheckUtf8, AcceptsByteSpans) {
    const std::uint8_t bytes[] = {0x61, 0xe2, 0x82};
    EXPECT_EQ(check_utf8(std::span<const std::uint8_t>(bytes)), (Utf8Error{1, std::nullopt}));
}

TEST(Utf8Error, DisplayAndDebugForms) {
    const Utf8Error invalid{7, 3};
    EXPECT_EQ(invalid.display(), "invalid utf-8 sequence of 3 bytes from index 7");
    EXPECT_EQ(invalid.debug(), "Utf8Error { valid_up_to: 7, error_len: Some(3) }");
    const Utf8Error incomplete{4, std::nullopt};
    EXPECT_EQ(incomplete.display(), "incomplete utf-8 byte sequence from index 4");
    EXPECT_EQ(incomplete.debug(), "Utf8Error { valid_up_to: 4, error_len: None }");
}

// Only the first character is decoded; the text after the euro sign is left alone, and length
// tells the caller how far to advance.
TEST(DecodeUtf8Char, GivesCodePointAndLength) {
    const auto euro = decode_utf8_char("\u20acrest");
    ASSERT_TRUE(euro);
    EXPECT_EQ(euro->code_point, U'\u20ac');
    EXPECT_EQ(euro->length, 3u);
    const auto face = decode_utf8_char("\U0001F600");
    ASSERT_TRUE(face);
    EXPECT_EQ(face->code_point, U'\U0001F600');
    EXPECT_EQ(face->length, 4u);
}

}  // namespace
}  // namespace korvel::text
