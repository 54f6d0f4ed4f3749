// A Url travels as its serialised text, encoded as a string.
#pragma once

#include "korvel/serial/codec.hpp"
#include "korvel/url/url.hpp"

namespace korvel_serial {

template <>
struct Codec<korvel::Url> {
    static std::size_t encode(Bytes& out, const korvel::Url& url);
    // A text that does not parse fails with kind Other and the parser's own message.
    static DecodeResult<korvel::Url> decode(Cursor& in);
};

}  // namespace korvel_serial
