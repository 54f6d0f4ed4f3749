/*
 * Carries a URL through the string codec; decoding parses the text again, so string failures pass
 * through unchanged, while parse failures become an IoError.
 */
#include "korvel/serial/url_codec.hpp"

#include "korvel/serial/text.hpp"

namespace korvel_serial {

std::size_t Codec<korvel::Url>::encode(Bytes& out, const korvel::Url& url) { return encode_text(out, url.str()); }

DecodeResult<korvel::Url> Codec<korvel::Url>::decode(Cursor& in) {
    auto text = korvel_serial::decode<std::string>(in);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto url = korvel::Url::parse(*text);
    if (!url) {
        return std::unexpected(korvel::IoError(korvel::IoErrorKind::Other, url.error().display()));
    }
    return std::move(*url);
}

}  // namespace korvel_serial
