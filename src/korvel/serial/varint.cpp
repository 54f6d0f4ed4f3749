/*
 * Converts between 64-bit integers and their shortest tagged byte form. Encoding builds the form
 * in a small fixed buffer, then appends it to the output. Decoding reads the tag first, since it
 * alone decides how many bytes to take next. Tail size and tail check are functions of their own,
 * so the stream version applies the same rules without a Cursor.
 */
#include "korvel/serial/varint.hpp"

#include <limits>

#include "korvel/serial/decode_errors.hpp"

namespace korvel_serial {

namespace {

constexpr std::uint8_t kTag16 = 0xFD;
constexpr std::uint8_t kTag32 = 0xFE;
constexpr std::uint8_t kTag64 = 0xFF;

void put_le(VarIntForm& form, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        // Low byte first: 0x1234 is written as 34 12.
        form.bytes[form.size++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

VarIntForm varint_form(std::uint64_t value) {
    VarIntForm form;
    // 253 (0xFD) is the first value that needs a tail, because its own byte would read as a tag:
    // it goes out as FD FD 00.
    if (value < kTag16) {
        form.bytes[form.size++] = static_cast<std::uint8_t>(value);
    } else if (value <= std::numeric_limits<std::uint16_t>::max()) {
        form.bytes[form.size++] = kTag16;
        put_le(form, value, 2);
    } else if (value <= std::numeric_limits<std::uint32_t>::max()) {
        form.bytes[form.size++] = kTag32;
        put_le(form, value, 4);
    } else {
        form.bytes[form.size++] = kTag64;
        put_le(form, value, 8);
    }
    return form;
}

std::size_t varint_tail_size(std::uint8_t tag) {
    switch (tag) {
        case kTag16: return 2;
        case kTag32: return 4;
        case kTag64: return 8;
        default: return 0;
    }
}

DecodeResult<VarInt> varint_from_tail(std::uint8_t tag, std::span<const std::uint8_t> tail) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        value |= static_cast<std::uint64_t>(tail[i]) << (8 * i);
    }
    // The least value each wide form may carry, one past what the shorter form holds. FD 05 00
    // gives 5, below 253, and is refused, so no value has two encodings.
    std::uint64_t smallest = 0;
    switch (tag) {
        case kTag16: smallest = kTag16; break;
        case kTag32: smallest = std::uint64_t{std::numeric_limits<std::uint16_t>::max()} + 1; break;
        case kTag64: smallest = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1; break;
        default: return VarInt{tag};
    }
    if (value < smallest) {
        return std::unexpected(non_minimal_varint());
    }
    return VarInt{value};
}

std::size_t Codec<VarInt>::encode(Bytes& out, const VarInt& value) {
    const auto form = varint_form(value.value);
    out.insert(out.end(), form.bytes.begin(), form.bytes.begin() + form.size);
    return form.size;
}

DecodeResult<VarInt> Codec<VarInt>::decode(Cursor& in) {
    auto tag = in.take(1);
    if (!tag) {
        return std::unexpected(tag.error());
    }
    const std::uint8_t t = (*tag)[0];
    auto tail = in.take(varint_tail_size(t));
    if (!tail) {
        return std::unexpected(tail.error());
    }
    return varint_from_tail(t, *tail);
}

}  // namespace korvel_serial
