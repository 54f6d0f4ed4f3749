/*
 * Decodes the foreign bytes one character at a time and sanitises each before measuring it, so the
 * limit counts the escaped text and not the input.
 */
#include "korvel/log/excerpt.hpp"

#include <fmt/format.h>

#include <iterator>

#include "korvel/log/constants.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::log {

std::string excerpt(std::string_view foreign) {
    std::string out;
    std::size_t taken = 0;
    while (taken < foreign.size()) {
        // One character, or one byte that starts none, sanitised on its own.
        const auto decoded = text::decode_utf8_char(foreign.substr(taken));
        const std::size_t length = decoded ? decoded->length : 1;
        const std::string piece = text::sanitize(foreign.substr(taken, length));
        // A piece goes in whole or not at all: with 254 bytes in `out`, a four-byte piece ends the
        // loop and is counted as not shown.
        if (out.size() + piece.size() > kExcerptBytes) break;
        out += piece;
        taken += length;
    }
    if (taken < foreign.size()) {
        fmt::format_to(std::back_inserter(out), " ... ({} more bytes)", foreign.size() - taken);
    }
    return out;
}

}  // namespace korvel::log
