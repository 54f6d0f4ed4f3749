/*
 * Checks base58_encode and base58_decode against each other and against independent references:
 * fixed hex and text pairs first, then a plain converter written here, over many lengths. from_hex
 * prepares the bytes of the fixed pairs, and naive_encode gives the expected text for generated
 * ones. The last test pins the kind and byte position that a failed decode reports.
 */
#include "veyd/seal/base58.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace veyd2 {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // The bound i + 1 < size drops an odd last digit, and empty input gives no bytes, as the first
    // vector needs.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(Base58Test, KnownVectorsRoundTrip) {
    const std::vector<std::pair<std::string_view, std::string_view>> vectors = {
        {"", ""},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
    };
    for (const auto& [hex, text] : vectors) {
        SCOPED_TRACE(text);
        const auto bytes = from_hex(hex);
        EXPECT_EQ(base58_encode(bytes), text);
        auto decoded = base58_decode(text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
    }
}

// Byte-at-a-time conversion, the textbook form.
std::string naive_encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::string_view alphabet =
        "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<int> digits;
    for (std::uint8_t b : bytes) {
        int carry = b;
        // Digits are kept least significant first. A carry is at most 255 on entry, and (57 * 256
        // + 255) / 58 is 255 again, so it never grows. For the byte 0x61 (97) the list is still
        // empty, and the loop below pushes 39 and then 1, read backwards as "2g".
        for (int& d : digits) {
            carry += d * 256;
            d = carry % 58;
            carry /= 58;
        }
        for (; carry > 0; carry /= 58) digits.push_back(carry % 58);
    }
    std::string out;
    // Leading zero bytes push no digits, so their count would be lost without one '1' for each.
    for (std::size_t i = 0; i < bytes.size() && bytes[i] == 0; ++i) out += '1';
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += alphabet[static_cast<std::size_t>(*it)];
    return out;
}

TEST(Base58Test, AgreesWithTheTextbookConversionAtEveryLength) {
    std::mt19937 rng(5);
    for (std::size_t size = 0; size <= 120; ++size) {
        for (int round = 0; round < 4; ++round) {
            std::vector<std::uint8_t> bytes(size);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            // Rounds 1 and 2 force leading zeros, which random bytes seldom have; rounds 0 and 3
            // stay random.
            if (round == 1 && size > 0) bytes[0] = 0;
            if (round == 2) std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size / 2), 0);
            const std::string text = base58_encode(bytes);
            ASSERT_EQ(text, naive_encode(bytes)) << size;
            ASSERT_EQ(base58_decode(text), bytes) << size;
        }
    }
}

TEST(Base58Test, FailuresNameTheFirstBadByte) {
    using Kind = korvel::Bs58Failure::Kind;
    auto invalid = base58_decode("ab0c");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), (korvel::Bs58Failure{Kind::InvalidCharacter, U'0', 2}));
    EXPECT_EQ(invalid.error().display(), "provided string contained invalid character '0' at byte 2");

    auto hash = base58_decode("#dev");
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().kind, Kind::InvalidCharacter);
    EXPECT_EQ(hash.error().index, 0u);

    auto non_ascii = base58_decode("ab\xc3\xa9");
    ASSERT_FALSE(non_ascii);
    // The index counts bytes: the two-byte character starts at 2, and no character is reported for
    // it.
    EXPECT_EQ(non_ascii.error(), (korvel::Bs58Failure{Kind::NonAsciiCharacter, 0, 2}));
}

}  // namespace
}  // namespace veyd2
