/*
 * Converts between bytes and base58 text by treating the bytes as one big-endian number. Both
 * directions set the leading zeros aside, feed the rest in chunks, most significant first, into a
 * vector of limbs by multiply-and-add, then write the limbs out from the top. The decoder's digit
 * table is built from the encoder's alphabet at compile time, so the two cannot drift apart.
 */
#include "veyd/seal/base58.hpp"

#include <array>
#include <cstddef>

namespace veyd2 {

namespace {

constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 128> make_digit_table() {
    std::array<std::uint8_t, 128> table{};
    // Zero is a real digit, so characters outside the alphabet need a marker above 57.
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto digit_of = make_digit_table();

}  // namespace

// Both directions run the schoolbook base conversion on wide limbs: 58^5 fits
// in 30 bits and 2^32 in a limb, so each step handles 4 bytes or 5 digits at
// once and the carry stays within 64 bits.
constexpr std::uint64_t digits_base = 58ull * 58 * 58 * 58 * 58;  // one limb: 5 digits

// Each leading zero byte becomes one '1', since the number itself cannot show it: the bytes 00 3a
// (58) give "1" followed by "21". Empty input gives an empty string.
std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) {
        ++zeros;
    }
    // The value in base 58^5, least significant limb first.
    std::vector<std::uint32_t> limbs;
    limbs.reserve((bytes.size() - zeros) / 3 + 1);
    std::size_t at = zeros;
    while (at < bytes.size()) {
        // The odd-sized chunk goes first, so 6 bytes are taken as 2 and then 4.
        const std::size_t take = at == zeros && (bytes.size() - at) % 4 != 0 ? (bytes.size() - at) % 4 : 4;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < take; ++i) {
            carry = (carry << 8) | bytes[at + i];
        }
        at += take;
        const std::uint64_t scale = std::uint64_t{1} << (8 * take);
        for (auto& limb : limbs) {
            const std::uint64_t t = limb * scale + carry;
            limb = static_cast<std::uint32_t>(t % digits_base);
            carry = t / digits_base;
        }
        // One carry can fill two limbs: the chunk ff ff ff ff is 6 * 58^5 plus a remainder, stored
        // remainder first.
        while (carry > 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % digits_base));
            carry /= digits_base;
        }
    }
    std::string digits;  // least significant first
    digits.reserve(limbs.size() * 5);
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        std::uint32_t limb = limbs[i];
        const bool top = i + 1 == limbs.size();
        // Lower limbs must give all five digits, zeros included, or the digits above them would
        // shift; only the top limb stops early, so no spurious '1' appears in front.
        for (int d = 0; d < 5 && (!top || limb > 0); ++d) {
            digits += alphabet[limb % 58];
            limb /= 58;
        }
    }
    std::string out(zeros, alphabet[0]);
    out.append(digits.rbegin(), digits.rend());
    return out;
}

std::expected<std::vector<std::uint8_t>, korvel::Bs58Failure> base58_decode(std::string_view text) {
    using korvel::Bs58Failure;
    // The whole text is checked before any conversion, so the lookups further down need no check
    // of their own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // This test must precede the lookup, because the table has only 128 entries.
        if (c > 127) {
            return std::unexpected(Bs58Failure{Bs58Failure::Kind::NonAsciiCharacter, 0, i});
        }
        if (digit_of[c] == invalid) {
            return std::unexpected(Bs58Failure{Bs58Failure::Kind::InvalidCharacter, c, i});
        }
    }
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == alphabet[0]) {
        ++ones;
    }
    // The value in base 2^32, least significant limb first.
    std::vector<std::uint32_t> limbs;
    limbs.reserve((text.size() - ones) / 5 + 1);
    std::size_t at = ones;
    while (at < text.size()) {
        const std::size_t take = at == ones && (text.size() - at) % 5 != 0 ? (text.size() - at) % 5 : 5;
        std::uint64_t carry = 0;
        std::uint64_t scale = 1;
        for (std::size_t i = 0; i < take; ++i) {
            carry = carry * 58 + digit_of[static_cast<unsigned char>(text[at + i])];
            scale *= 58;
        }
        at += take;
        for (auto& limb : limbs) {
            const std::uint64_t t = limb * scale + carry;
            limb = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        // The carry is below 58^5 here and so adds at most one limb per chunk, which keeps the
        // vector within its reservation.
        while (carry > 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry));
            carry >>= 32;
        }
    }
    std::vector<std::uint8_t> out(ones, 0);
    out.reserve(ones + 4 * limbs.size());
    bool leading = true;
    for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(*limb >> shift);
            // Skips only the high zero bytes of the top limb; real leading zeros are already in
            // `out`, one per '1', and zeros after the first nonzero byte are kept.
            if (leading && byte == 0) {
                continue;
            }
            leading = false;
            out.push_back(byte);
        }
    }
    return out;
}

}  // namespace veyd2
