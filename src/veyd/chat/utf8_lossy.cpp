/*
 * Alternates between copying the valid prefix that check_utf8 reports and adding one replacement,
 * then continues after the bad bytes, so 61 FF 62 becomes a, U+FFFD, b.
 */
#include "veyd/chat/utf8_lossy.hpp"

#include "korvel/text/utf8.hpp"

namespace veyd2 {

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto error = korvel::text::check_utf8(bytes);
        const std::size_t valid = error ? error->valid_up_to : bytes.size();
        out.append(reinterpret_cast<const char*>(bytes.data()), valid);
        if (!error) {
            break;
        }
        out += replacement;
        // No length means the end cut the sequence off, so the rest is consumed and the loop ends.
        const std::size_t bad = error->error_len ? *error->error_len : bytes.size() - valid;
        bytes = bytes.subspan(valid + bad);
    }
    return out;
}

}  // namespace veyd2
