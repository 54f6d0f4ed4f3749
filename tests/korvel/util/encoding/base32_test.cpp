#include "korvel/util/encoding/base32.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace korvel::util::encoding::base32 {
namespace {

std::optional<std::vector<std::uint8_t>> bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string unpadded(std::string text) {
    return text.substr(0, text.find('='));
}

TEST(Base32Decode, DecodesTheRfc4648VectorsPaddedUnpaddedAndInLowerCase) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"MY======", "f"},
        {"MZXQ====", "fo"},
        {"MZXW6===", "foo"},
        {"MZXW6YQ=", "foob"},
        {"MZXW6YTB", "fooba"},
        {"MZXW6YTBOI======", "foobar"},
    };
    for (const auto& c : cases) {
        for (const std::string& text : {c.encoded, unpadded(c.encoded), lower(c.encoded)}) {
            EXPECT_EQ(decode(text), bytes(c.decoded)) << text;
        }
    }
}

TEST(Base32Decode, IsLenientAboutPaddingAndUnusedBits) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> decoded;
    };
    const Case cases[] = {
        {"=", {}},
        {"======", {}},
        // Only the last six "=" are padding; the others read as 0 and count as data.
        {"MY=======", {'f'}},
        {"MY========", {'f', 0}},
        // An "=" inside the text is the value 0.
        {"M=XW6===", {0x60, 0x2f, 0x6f}},
        // Unused low bits of the last character are not checked.
        {"MZ======", {'f'}},
        {"M", {}},
        {"mZxW6yTb", {'f', 'o', 'o', 'b', 'a'}},
        {"77777777", {0xff, 0xff, 0xff, 0xff, 0xff}},
        {"AAAAAAAA", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.decoded) << c.text;
}

TEST(Base32Decode, RejectsCharactersOutsideTheAlphabet) {
    for (const char* text : {"MZXW6YT0", "MZXW6YT1", "MZXW6YT8", "MZXW6YT9", "MZXW 6YT",
                             "MZXW6YT:", "MZXW6YT@", "MZXW6YT[", "MZXW6YT/", "MZXW6YT?",
                             "MZXW6YT\xc3\xa9", "\x80", "MZXW6YT\n", "MZXW6YT{", "MZXW6YT`"}) {
        EXPECT_EQ(decode(text), std::nullopt) << text;
    }
}

TEST(Base32Decode, DecodesAFullLengthOnionName) {
    const std::string name(56, 'A');
    const auto decoded = decode(name);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), 35U);
}

}  // namespace
}  // namespace korvel::util::encoding::base32
