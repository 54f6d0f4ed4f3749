/*
 * Feeds foreign bytes to the excerpt function and checks that control and invalid bytes come out
 * as readable escapes, that long input is cut with a count of what was left out, and that the
 * result is valid UTF-8.
 */
#include "korvel/log/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/log/constants.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::log {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Excerpt, SanitisesAndCutsAtAWholeCharacterOrEscape) {
    const std::string a255(kExcerptBytes - 1, 'a');
    const std::string a256(kExcerptBytes, 'a');
    struct Case {
        std::string foreign;
        std::string shown;
    };
    // The suffix counts input bytes, not escaped output: of 100 control bytes 51 are shown, which
    // leaves 49.
    const Case cases[] = {
        {"", ""},
        {"getinfo", "getinfo"},
        {"a\x1b[2Jb\xff", "a\\u{1b}[2Jb\\x{ff}"},
        {a256, a256},
        {a256 + "b", a256 + " ... (1 more bytes)"},
        // A two-byte character, an escape and an invalid byte are never split.
        {a255 + "\xc3\xa9", a255 + " ... (2 more bytes)"},
        {a255 + "\x1b", a255 + " ... (1 more bytes)"},
        {a255 + "\xff", a255 + " ... (1 more bytes)"},
        // 51 escapes of five bytes fill 255 of the 256.
        {std::string(100, '\x01'), repeated("\\u{1}", 51) + " ... (49 more bytes)"},
    };
    for (const auto& c : cases) {
        const std::string got = excerpt(c.foreign);
        EXPECT_EQ(got, c.shown);
        EXPECT_FALSE(text::check_utf8(got));
    }
}

TEST(Excerpt, OfALargeRequestIsBounded) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(65536, '\xe2') + "\"}";
    const std::string got = excerpt(request);
    // The 34-byte head leaves 222 of the 256 bytes, room for 37 six-byte escapes. That omits 65501
    // bytes, a number as wide as 65536, so the suffix length in this bound fits.
    EXPECT_LE(got.size(), kExcerptBytes + std::string(" ... (65536 more bytes)").size());
    EXPECT_TRUE(got.starts_with(R"({"jsonrpc":"2.0","id":1,"method":"\x{e2}\x{e2})")) << got;
    EXPECT_FALSE(text::check_utf8(got));
}

}  // namespace
}  // namespace korvel::log
