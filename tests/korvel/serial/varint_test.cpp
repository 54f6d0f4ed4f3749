/*
 * Pins the in-memory VarInt codec at the edges of its four sizes: round trips, refused forms and
 * the cursor's place after a value.
 */
#include "korvel/serial/varint.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "korvel/serial/codec_testing.hpp"

namespace korvel_serial {
namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;

// Values up to 252 are their own single byte; fd, fe and ff announce two, four or eight
// little-endian bytes. The rows sit on both sides of each step, such as 65535 in three bytes and
// 65536 in five.
TEST(VarInt, EncodesEachValueInItsShortestFormAndDecodesItBack) {
    const struct {
        std::uint64_t value;
        const char* bytes;
    } forms[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fd fd 00"},
        {65535, "fd ff ff"},
        {65536, "fe 00 00 01 00"},
        {4294967295, "fe ff ff ff ff"},
        {4294967296, "ff 00 00 00 00 01 00 00 00"},
        {UINT64_MAX, "ff ff ff ff ff ff ff ff ff"},
    };
    for (const auto& [value, bytes] : forms) {
        expect_form(VarInt{value}, bytes);
    }
}

// Each non-minimal row holds the largest value of the next shorter form: fd fc 00 spells 252,
// which fits in one byte.
TEST(VarInt, RejectsNonMinimalAndTruncatedForms) {
    const struct {
        const char* bytes;
        korvel::IoErrorKind kind;
        const char* message;
    } cases[] = {
        {"fd fc 00", Other, "Non-minimal VarInt"},
        {"fe ff ff 00 00", Other, "Non-minimal VarInt"},
        {"ff ff ff ff ff 00 00 00 00", Other, "Non-minimal VarInt"},
        {"", UnexpectedEof, "failed to fill whole buffer"},
        {"fd 01", UnexpectedEof, "failed to fill whole buffer"},
        {"fe 00 00 01", UnexpectedEof, "failed to fill whole buffer"},
        {"ff 00 00 00 00 01 00 00", UnexpectedEof, "failed to fill whole buffer"},
    };
    for (const auto& [bytes, kind, message] : cases) {
        expect_failure<VarInt>(bytes, kind, message);
    }
}

TEST(VarInt, LeavesTheBytesAfterTheValueUnread) {
    const Bytes input = testing::hex("fd fd 00 07");
    Cursor in(input);
    EXPECT_EQ(decode<VarInt>(in), VarInt{253});
    EXPECT_EQ(in.position(), 3u);
}

}  // namespace
}  // namespace korvel_serial
