// Text strings: the VarInt byte length, then the UTF-8 bytes. Decoding checks
// the bytes strictly (no overlong forms, surrogates or code points above U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/serial/codec.hpp"

namespace korvel_serial {

// Encodes text (assumed UTF-8) as a string; for callers that hold a view.
std::size_t encode_text(Bytes& out, std::string_view text);

template <>
struct Codec<std::string> {
    static std::size_t encode(Bytes& out, const std::string& value) { return encode_text(out, value); }
    static DecodeResult<std::string> decode(Cursor& in);
};

}  // namespace korvel_serial
