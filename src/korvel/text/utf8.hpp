// UTF-8 validation and its failure value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel::text {

// Where a byte string stops being well-formed UTF-8 (RFC 3629).
struct Utf8Error {
    std::size_t valid_up_to = 0;              // index of the first byte of the bad sequence
    std::optional<std::uint8_t> error_len;    // its length; empty when input ends inside it

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string display() const;
    // Utf8Error { valid_up_to: I, error_len: Some(N) } / None
    std::string debug() const;
    bool operator==(const Utf8Error&) const = default;
};

// One scalar value decoded from the start of a byte string.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;  // 1 to 4 bytes
};

// Decodes the first scalar value of a non-empty byte string; on failure the
// error's valid_up_to is 0 and error_len says how many bytes are bad.
std::expected<DecodedChar, Utf8Error> decode_utf8_char(std::string_view bytes);

// Checks a byte string; no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);
std::optional<Utf8Error> check_utf8(std::string_view bytes);

}  // namespace korvel::text
