#include "korvel/text/utf8.hpp"

#include <fmt/format.h>

namespace korvel::text {

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts; 0 for bytes that never lead
// (continuations, the overlong leads C0/C1, and F5..FF beyond U+10FFFF).
std::size_t sequence_width(std::uint8_t b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

// The allowed range of the second byte: it excludes overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4).
bool second_byte_ok(std::uint8_t lead, std::uint8_t b) {
    switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
    }
}

std::unexpected<Utf8Error> bad(std::optional<std::uint8_t> error_len) {
    return std::unexpected(Utf8Error{0, error_len});
}

}  // namespace

std::string Utf8Error::display() const {
    if (error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8Error::debug() const {
    if (error_len) {
        return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: Some({}) }}", valid_up_to,
                           *error_len);
    }
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: None }}", valid_up_to);
}

std::expected<DecodedChar, Utf8Error> decode_utf8_char(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    const std::size_t width = sequence_width(lead);
    if (width == 0) return bad(1);
    if (width == 1) return DecodedChar{lead, 1};
    // A byte that is present and wrong is reported before a missing one, so a
    // sequence is only "incomplete" when the input really ends inside it.
    if (bytes.size() < 2) return bad(std::nullopt);
    if (!second_byte_ok(lead, at(1))) return bad(1);
    for (std::size_t i = 2; i < width; ++i) {
        if (bytes.size() <= i) return bad(std::nullopt);
        if (!is_continuation(at(i))) return bad(static_cast<std::uint8_t>(i));
    }
    static constexpr std::uint8_t lead_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t cp = lead & lead_mask[width];
    for (std::size_t i = 1; i < width; ++i) cp = (cp << 6) | (at(i) & 0x3F);
    return DecodedChar{cp, width};
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto step = decode_utf8_char(bytes.substr(i));
        if (!step) return Utf8Error{i, step.error().error_len};
        i += step->length;
    }
    return std::nullopt;
}

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
    return check_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace korvel::text
