// The encoding interface: a value is written by appending to a byte buffer and
// read back from a Cursor. Every encoded type specialises Codec<T>.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "korvel/error/io_error.hpp"
#include "korvel/serial/cursor.hpp"

namespace korvel_serial {

using Bytes = std::vector<std::uint8_t>;

template <class T>
using DecodeResult = std::expected<T, korvel::IoError>;

// A specialisation provides
//   static std::size_t encode(Bytes& out, const T& value);  // appends; returns the count
//   static DecodeResult<T> decode(Cursor& in);
// and, when a value may take no bytes or always takes more than one,
//   static constexpr std::size_t min_size;  // fewest bytes any value of T takes
// Inside a specialisation call the free functions below qualified
// (korvel_serial::encode), since the member names hide them.
template <class T>
struct Codec;

template <class T>
concept Encodable = requires(Bytes& out, const T& value) {
    { Codec<T>::encode(out, value) } -> std::same_as<std::size_t>;
};

template <class T>
concept Decodable = requires(Cursor& in) {
    { Codec<T>::decode(in) } -> std::same_as<DecodeResult<T>>;
};

// Appends the encoding of value to out; returns the number of bytes appended.
template <Encodable T>
std::size_t encode(Bytes& out, const T& value) {
    return Codec<T>::encode(out, value);
}

// Reads exactly one value; the bytes after it stay unread. After a failure the
// cursor's position is unspecified.
template <Decodable T>
DecodeResult<T> decode(Cursor& in) {
    return Codec<T>::decode(in);
}

// The fewest bytes a value of T takes; bounds what a decoder reserves for a
// count read from the input.
template <class T>
constexpr std::size_t min_encoded_size() {
    if constexpr (requires { Codec<T>::min_size; }) {
        return Codec<T>::min_size;
    } else {
        return 1;
    }
}

template <Encodable T>
Bytes serialize(const T& value) {
    Bytes out;
    encode(out, value);
    return out;
}

// Decodes one value from the front of bytes; bytes after it are ignored.
template <Decodable T>
DecodeResult<T> deserialize(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    return decode<T>(in);
}

}  // namespace korvel_serial
