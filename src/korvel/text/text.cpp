#include "korvel/text/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <iterator>

#include "korvel/text/utf8.hpp"

namespace korvel::text {

namespace {

// Separators other than the plain space, controls, format characters,
// surrogates, private-use and unassigned code points do not print. ICU's
// character properties are locale-independent.
bool is_printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return false;
    default:
        return true;
    }
}

// A combining character printed alone would attach to the quote or escape
// before it, so it is shown by its code point.
bool is_combining(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
    const auto mask = U_MASK(u_charType(cp));
    return (mask & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0;
}

void append_code_point(std::string& out, char32_t c) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

void append_byte(std::string& out, char byte) {
    fmt::format_to(std::back_inserter(out), "\\x{{{:02x}}}", static_cast<std::uint8_t>(byte));
}

void append_escaped(std::string& out, char32_t c, std::string_view utf8, char quote) {
    switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (is_combining(c) || !is_printable(c)) {
        append_code_point(out, c);
    } else {
        out += utf8;
    }
}

std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Walks s: each well-formed character goes to on_char(code point, its bytes),
// each byte that starts none goes to on_byte.
template <class OnChar, class OnByte>
void each_char(std::string_view s, OnChar on_char, OnByte on_byte) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto step = decode_utf8_char(s.substr(i));
        if (!step) {
            on_byte(s[i]);
            ++i;
            continue;
        }
        on_char(step->code_point, s.substr(i, step->length));
        i += step->length;
    }
}

}  // namespace

std::string quoted(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    each_char(
        s, [&](char32_t c, std::string_view bytes) { append_escaped(out, c, bytes, '"'); },
        [&](char b) { append_byte(out, b); });
    out += '"';
    return out;
}

std::string quoted_char(char32_t c) {
    std::string out = "'";
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        append_code_point(out, c);
    } else {
        append_escaped(out, c, utf8_of(c), '\'');
    }
    out += '\'';
    return out;
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    each_char(
        s,
        [&](char32_t c, std::string_view bytes) {
            if (is_control(c)) {
                append_code_point(out, c);
            } else {
                out += bytes;
            }
        },
        [&](char b) { append_byte(out, b); });
    return out;
}

}  // namespace korvel::text
