#include "korvel/serial/sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/serial/codec_testing.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/text.hpp"

namespace korvel_serial {
namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;

using Hash = std::array<std::uint8_t, 32>;

TEST(Sequence, EncodesCountThenElements) {
    expect_form(std::vector<std::uint32_t>{}, "00");
    expect_form(std::vector<std::uint32_t>{1, 0x0a0b0c0d}, "02 01 00 00 00 0d 0c 0b 0a");
    expect_form(std::vector<std::string>{"a", ""}, "02 01 61 00");

    Hash first{};
    first.fill(0x11);
    const std::vector<Hash> hashes{first, Hash{}};
    Bytes expected(1 + 2 * 32, 0x00);
    expected[0] = 0x02;
    std::fill_n(expected.begin() + 1, 32, 0x11);
    expect_form(hashes, expected);
}

// A count of 2^62 with a short tail: reserving for the count would abort under
// the address sanitizer (or throw), so these also prove the reservation is bounded.
TEST(Sequence, CountBeyondTheInputFailsAsEndOfInput) {
    constexpr const char* kHugeCount = "ff 00 00 00 00 00 00 00 40";
    const std::string tail = std::string(kHugeCount) + " 01 61 02 62";
    expect_failure<std::vector<std::uint8_t>>(tail, UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::vector<std::string>>(tail, UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::vector<Hash>>(tail, UnexpectedEof, "failed to fill whole buffer");
}

TEST(Sequence, FailsWithTheFirstFailingElement) {
    // The second 32-byte element has only 31 bytes.
    expect_failure<std::vector<Hash>>("02" + std::string(64, '0') + std::string(62, '0'), UnexpectedEof,
                                      "failed to fill whole buffer");
    // Elements are read in turn, so a bad element ahead of a count beyond the input
    // reports its own failure.
    expect_failure<std::vector<std::string>>("ff 00 00 00 00 00 00 00 40 01 61 02 c3 28", Other,
                                             "Invalid UTF-8 for string");
}

}  // namespace
}  // namespace korvel_serial
