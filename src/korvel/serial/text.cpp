/*
 * Writes a string as a length prefix plus raw bytes and reads it back, refusing bytes that are not
 * valid UTF-8.
 */
#include "korvel/serial/text.hpp"

#include "korvel/serial/decode_errors.hpp"
#include "korvel/serial/varint.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel_serial {

std::size_t encode_text(Bytes& out, std::string_view text) {
    const std::size_t n = korvel_serial::encode(out, VarInt{text.size()});
    out.insert(out.end(), text.begin(), text.end());
    // Prefix and text together: "abc" goes out as 03 61 62 63 and returns 4.
    return n + text.size();
}

DecodeResult<std::string> Codec<std::string>::decode(Cursor& in) {
    auto length = korvel_serial::decode<VarInt>(in);
    if (!length) {
        return std::unexpected(length.error());
    }
    // take() checks the declared length against the input before anything is copied.
    auto bytes = in.take(length->value);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // A truthy result means bad bytes; testing before the string is built avoids copying refused
    // text.
    if (korvel::text::check_utf8(*bytes)) {
        return std::unexpected(invalid_utf8());
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace korvel_serial
