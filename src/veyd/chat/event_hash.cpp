/*
 * Computes event ids as RIPEMD-256 digests, tests and prints them, and hashes them for use as
 * table keys.
 */
#include "veyd/chat/event_hash.hpp"

#include <cryptopp/ripemd.h>

#include <algorithm>

#include "veyd/chat/seeded_hash.hpp"

namespace veyd2 {

bool EventHash::is_zero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string EventHash::to_hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        // The high half comes first, so byte 10 prints as "0a" and an id takes 64 characters.
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

EventHash ripemd256(std::span<const std::uint8_t> bytes) {
    // The digest is written straight into the 32-byte array, which a longer one would overrun.
    static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == 32);
    EventHash id;
    CryptoPP::RIPEMD256().CalculateDigest(id.bytes.data(), bytes.data(), bytes.size());
    return id;
}

std::size_t EventHashHasher::operator()(const EventHash& id) const {
    return static_cast<std::size_t>(seeded_hash(std::span<const std::uint8_t>(id.bytes)));
}

}  // namespace veyd2
