/*
 * Turns raw input text into an upper-cased command and its first parameter. clean_input_line takes
 * off the line end, while parse_line splits its text into words and upper-cases the first one
 * through ICU. Nothing is kept between calls. The views from split_words point into the caller's
 * text and must not outlive it.
 */
#include "veyd/irc/line.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "korvel/text/utf8.hpp"

namespace veyd2::irc {

using korvel::ErrorTag;
using korvel::fail;

korvel::Result<std::string> clean_input_line(std::string_view line) {
    if (line.empty() || line == "\n" || line == "\r\n") return fail(ErrorTag::ChannelStopped);
    // Tested before the bare LF, which would match too and leave the CR behind.
    if (line.ends_with("\r\n")) return std::string(line.substr(0, line.size() - 2));
    if (line.ends_with('\n')) return std::string(line.substr(0, line.size() - 1));
    return fail(ErrorTag::ChannelStopped);
}

namespace {
bool is_separator(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_separator(line[i])) ++i;
        // Trailing separators bring the scan here with i == start, and no word is added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string to_upper(std::string_view text) {
    if (korvel::text::check_utf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never needs more UTF-16 units than it has bytes; the extra unit leaves space for the
    // terminator.
    std::vector<UChar> wide(text.size() + 1);
    int32_t wide_len = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::string(text);
    // Upper-casing grows a text by at most three times (ß -> SS, ΐ -> Ϊ́).
    std::vector<UChar> upper(static_cast<std::size_t>(wide_len) * 3 + 1);
    const int32_t upper_len = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()),
                                           wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    // A UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
    // two units.
    std::string out(static_cast<std::size_t>(upper_len) * 3, '\0');
    int32_t out_len = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, upper.data(), upper_len,
                &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

korvel::Result<std::pair<std::string, std::string>> parse_line(std::string_view line) {
    const auto words = split_words(line);
    if (words.size() < 2) return fail(ErrorTag::MalformedPacket);
    // Words after the second are ignored: "join #a #b" gives ("JOIN", "#a").
    return std::pair{to_upper(words[0]), std::string(words[1])};
}

std::vector<std::string> split_on(std::string_view text, char sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            // The rest is added even when empty, so "a,,b," gives "a", "", "b", "" and an empty
            // text gives one empty piece.
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace veyd2::irc
