// Fixed-width unsigned integers (little-endian) and fixed byte arrays (raw, no prefix).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "korvel/serial/codec.hpp"

namespace korvel_serial {

template <std::unsigned_integral T>
struct LittleEndianCodec {
    static constexpr std::size_t min_size = sizeof(T);

    static std::size_t encode(Bytes& out, T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return sizeof(T);
    }

    static DecodeResult<T> decode(Cursor& in) {
        auto bytes = in.take(sizeof(T));
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>((*bytes)[i]) << (8 * i));
        }
        return value;
    }
};

template <>
struct Codec<std::uint8_t> : LittleEndianCodec<std::uint8_t> {};
template <>
struct Codec<std::uint32_t> : LittleEndianCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : LittleEndianCodec<std::uint64_t> {};

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
    static constexpr std::size_t min_size = N;

    static std::size_t encode(Bytes& out, const std::array<std::uint8_t, N>& value) {
        out.insert(out.end(), value.begin(), value.end());
        return N;
    }

    static DecodeResult<std::array<std::uint8_t, N>> decode(Cursor& in) {
        auto bytes = in.take(N);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        std::array<std::uint8_t, N> value;
        std::copy(bytes->begin(), bytes->end(), value.begin());
        return value;
    }
};

}  // namespace korvel_serial
