// The round trip of a binary codec: what decodes encodes to something that
// decodes to the same value and encodes to the same bytes again; for types
// with one encoding per value, to the very bytes that were read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "korvel/serial/codec.hpp"
#include "support/check.hpp"

namespace veyd_fuzz {

enum class Form { Canonical, Normalised };

// Decodes one T from the front of the bytes and checks its round trip;
// returns the value when the bytes held one.
template <class T>
std::optional<T> check_round_trip(std::span<const std::uint8_t> bytes, Form form) {
    korvel_serial::Cursor in(bytes);
    auto value = korvel_serial::decode<T>(in);
    if (!value) return std::nullopt;
    const auto encoded = korvel_serial::serialize(*value);
    if (form == Form::Canonical) {
        const auto read = bytes.first(in.position());
        check(std::equal(encoded.begin(), encoded.end(), read.begin(), read.end()),
              "the encoding is the bytes that were read");
    }
    auto again = korvel_serial::deserialize<T>(encoded);
    check(again.has_value(), "the encoding decodes");
    check(*again == *value, "the encoding decodes to the same value");
    check(korvel_serial::serialize(*again) == encoded, "the encoding is stable");
    return std::move(*value);
}

}  // namespace veyd_fuzz
