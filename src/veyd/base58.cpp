/*
 * Converts bytes to base-58 text and back by long division and multiplication on a growing number,
 * so the work rises with the square of the length. Both directions hold the number least
 * significant digit first and reverse it on output. A number cannot show leading zeros, so these
 * are counted apart: each leading zero byte stands for one leading `1`.
 */
#include "veyd/base58.hpp"

#include <array>
#include <cstddef>

namespace veyd2 {

namespace {

constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// Digits run from 0 to 57, so this marker cannot be mistaken for one.
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 128> make_digit_table() {
    std::array<std::uint8_t, 128> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto digit_of = make_digit_table();

}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) {
        ++zeros;
    }
    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    std::vector<std::uint8_t> digits;
    digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        // Multiplies the number by 256 and adds the byte. Bytes 1, 0: the digits are 1, then 256
        // leaves 24 and carries 4, which reads `5R`.
        std::uint32_t carry = bytes[i];
        for (auto& d : digits) {
            carry += static_cast<std::uint32_t>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string out(zeros, alphabet[0]);
    out.reserve(zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        out += alphabet[*it];
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, korvel::Bs58Failure> base58_decode(std::string_view text) {
    using korvel::Bs58Failure;
    // Bytes of the value, least significant first.
    std::vector<std::uint8_t> value;
    value.reserve(text.size() * 733 / 1000 + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Must come before the lookup, whose table has 128 entries.
        if (c > 127) {
            return std::unexpected(Bs58Failure{Bs58Failure::Kind::NonAsciiCharacter, 0, i});
        }
        const std::uint8_t digit = digit_of[c];
        if (digit == invalid) {
            return std::unexpected(Bs58Failure{Bs58Failure::Kind::InvalidCharacter, c, i});
        }
        // Multiplies by 58 and adds the digit: `5R` gives 4 * 58 + 24 = 256, bytes 1, 0. Leading
        // ones add nothing to value.
        std::uint32_t carry = digit;
        for (auto& b : value) {
            carry += static_cast<std::uint32_t>(b) * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            value.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == alphabet[0]) {
        ++ones;
    }
    std::vector<std::uint8_t> out(ones, 0);
    out.insert(out.end(), value.rbegin(), value.rend());
    return out;
}

}  // namespace veyd2
