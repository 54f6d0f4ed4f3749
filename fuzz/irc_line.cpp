// The first steps of every IRC line: the line-end cleaner, the word splitter,
// the upper-casing of the command and the list splitter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/text/utf8.hpp"
#include "support/check.hpp"
#include "veyd/irc/line.hpp"

namespace {

using veyd_fuzz::check;

// The splitter has to agree with these five characters exactly. A vertical tab is not among them,
// so "a\vb" must stay one word.
bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A refused line is not judged. For an accepted one, "NICK a\r\n" may give "NICK a" with "\r\n"
// left over, while a line without any line end has to be refused, because its leftover would be
// empty.
void check_clean(std::string_view line) {
    auto cleaned = veyd2::irc::clean_input_line(line);
    if (!cleaned) return;
    check(line.starts_with(*cleaned), "the cleaned line is the start of the line");
    const auto end = line.substr(cleaned->size());
    check(end == "\n" || end == "\r\n", "only the one line end is taken off");
    check(!cleaned->empty(), "a cleaned line is not empty");
}

// Walks the line with a cursor just past the last word. In " a  b" the word "a" is found at 1 and
// moves the cursor to 2, then "b" is found at 4, so positions 2 and 3 must be separators.
void check_words(std::string_view line) {
    std::size_t from = 0;
    for (const auto word : veyd2::irc::split_words(line)) {
        check(!word.empty(), "no word is empty");
        const auto at = line.find(word, from);
        check(at != std::string_view::npos, "the words come in the order of the line");
        for (const char c : word) check(!is_separator(c), "no word holds a separator");
        for (std::size_t i = from; i < at; ++i) check(is_separator(line[i]), "only separators lie between words");
        from = at + word.size();
    }
    // With no words the cursor is still 0, so the whole line must be separators.
    for (std::size_t i = from; i < line.size(); ++i) check(is_separator(line[i]), "only separators follow the last word");
}

void check_upper(std::string_view text) {
    const auto upper = veyd2::irc::to_upper(text);
    // check_utf8 gives an error when the text is invalid, so a true result is the invalid case.
    if (korvel::text::check_utf8(text)) {
        check(upper == text, "invalid UTF-8 is left as it is");
        return;
    }
    check(!korvel::text::check_utf8(upper), "upper-cased UTF-8 is UTF-8");
    // Full Unicode upper-casing can reach this bound: U+0390 takes 2 bytes and becomes three code
    // points of 2 bytes each.
    check(upper.size() <= text.size() * 3, "upper-casing grows a text by at most three times");
}

// Empty pieces count: "a,,b" must give "a", "" and "b", or the joined text would lose a comma.
void check_split_on(std::string_view text, char sep) {
    const auto pieces = veyd2::irc::split_on(text, sep);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += sep;
        check(pieces[i].find(sep) == std::string::npos, "no piece holds the separator");
        joined += pieces[i];
    }
    check(joined == text, "the pieces joined give the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check_clean(line);
    check_words(line);
    check_upper(line);
    check_split_on(line, ',');
    if (auto parsed = veyd2::irc::parse_line(line)) {
        check(parsed->first == veyd2::irc::to_upper(veyd2::irc::split_words(line)[0]), "the command is the first word");
    }
    return 0;
}
