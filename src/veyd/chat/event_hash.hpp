// The id of a chat event: the RIPEMD-256 digest of its encoding.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "korvel/serial/fixed.hpp"

namespace veyd2 {

struct EventHash {
    std::array<std::uint8_t, 32> bytes{};

    // The all-zero id names no event; it is the genesis event's parent.
    bool is_zero() const;
    // Lower-case hex of the 32 bytes.
    std::string to_hex() const;

    auto operator<=>(const EventHash&) const = default;
};

EventHash ripemd256(std::span<const std::uint8_t> bytes);

// For hash tables keyed by ids, which peers choose.
struct EventHashHasher {
    std::size_t operator()(const EventHash& id) const;
};

}  // namespace veyd2

template <>
struct korvel_serial::Codec<veyd2::EventHash> {
    static constexpr std::size_t min_size = 32;
    static std::size_t encode(Bytes& out, const veyd2::EventHash& id) {
        return korvel_serial::encode(out, id.bytes);
    }
    static DecodeResult<veyd2::EventHash> decode(Cursor& in) {
        auto bytes = korvel_serial::decode<std::array<std::uint8_t, 32>>(in);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return veyd2::EventHash{*bytes};
    }
};
