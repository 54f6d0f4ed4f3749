// The variable-length unsigned integer that prefixes every length and count:
// one tag byte, then 0, 2, 4 or 8 little-endian value bytes. Only the shortest
// form of a value is accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvel/serial/codec.hpp"

namespace korvel_serial {

struct VarInt {
    std::uint64_t value = 0;
    bool operator==(const VarInt&) const = default;
};

// The wire form of one VarInt.
struct VarIntForm {
    std::array<std::uint8_t, 9> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const { return std::span(bytes).first(size); }
};

VarIntForm varint_form(std::uint64_t value);
// The number of value bytes that follow this tag byte.
std::size_t varint_tail_size(std::uint8_t tag);
// The value of a tag byte and its varint_tail_size(tag) value bytes; refuses
// a non-minimal form.
DecodeResult<VarInt> varint_from_tail(std::uint8_t tag, std::span<const std::uint8_t> tail);

template <>
struct Codec<VarInt> {
    static std::size_t encode(Bytes& out, const VarInt& value);
    static DecodeResult<VarInt> decode(Cursor& in);
};

}  // namespace korvel_serial
