// Fixed-width integers, fixed byte arrays and text strings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "korvel/serial/codec_testing.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/text.hpp"

namespace korvel_serial {
namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;

TEST(Blocks, EncodeIntegersLittleEndianAndArraysRaw) {
    expect_form(std::uint8_t{0xfe}, "fe");
    expect_form(std::uint32_t{0x01020304}, "04 03 02 01");
    expect_form(std::uint64_t{0x0102030405060708}, "08 07 06 05 04 03 02 01");
    expect_form(std::array<std::uint8_t, 3>{0xfd, 0x00, 0x01}, "fd 00 01");
}

TEST(Blocks, EncodeTextAsByteLengthThenUtf8) {
    expect_form(std::string("abc"), "03 61 62 63");
    expect_form(std::string(), "00");
    expect_form(std::string("\xc3\xa9"), "02 c3 a9");

    const std::string long_text(300, 'x');
    Bytes expected = testing::hex("fd 2c 01");
    expected.insert(expected.end(), long_text.begin(), long_text.end());
    expect_form(long_text, expected);
}

TEST(Blocks, RejectMalformedOrTruncatedText) {
    const struct {
        const char* bytes;
        korvel::IoErrorKind kind;
        const char* message;
    } cases[] = {
        {"02 c3 28", Other, "Invalid UTF-8 for string"},
        {"02 c0 af", Other, "Invalid UTF-8 for string"},        // overlong '/'
        {"03 ed a0 80", Other, "Invalid UTF-8 for string"},     // surrogate U+D800
        {"04 f4 90 80 80", Other, "Invalid UTF-8 for string"},  // above U+10FFFF
        {"01 c3", Other, "Invalid UTF-8 for string"},           // sequence cut by the length
        {"05 61 62", UnexpectedEof, "failed to fill whole buffer"},
        {"ff 00 00 00 00 00 00 00 40 61", UnexpectedEof, "failed to fill whole buffer"},
        {"fd 2c", UnexpectedEof, "failed to fill whole buffer"},
    };
    for (const auto& [bytes, kind, message] : cases) {
        expect_failure<std::string>(bytes, kind, message);
    }
}

TEST(Blocks, RejectTruncatedFixedWidthValues) {
    expect_failure<std::uint8_t>("", UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::uint32_t>("01 02 03", UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::uint64_t>("01 02 03 04 05 06 07", UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::array<std::uint8_t, 32>>(std::string(62, '0'), UnexpectedEof,
                                                 "failed to fill whole buffer");
}

}  // namespace
}  // namespace korvel_serial
