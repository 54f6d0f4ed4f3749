/*
 * Recovers the key named in a duplicate definition by lexing one source line again. refused_key
 * turns the parser's column into a byte offset and tries three places in turn: a table header at
 * that offset, the last key assigned before it, and the key path that starts there.
 * last_assigned_key lexes from the left up to the offset, so that quotes, comments and nested
 * brackets are told apart from keys. Both use Lexer, a cursor over a view that owns no text, so
 * the line must outlive it.
 */
#include "korvel/util/toml_refused_key.hpp"

#include <cstdint>
#include <vector>

namespace korvel::util::toml_reader {
namespace {

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Picks the shortest form for the code point: 0xE9 is below 0x800 and becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A cursor over one line; every reader stops at the line's end.
class Lexer {
public:
    explicit Lexer(std::string_view line, std::size_t pos = 0) : s_(line), i_(pos) {}

    std::size_t pos() const { return i_; }
    bool done() const { return i_ >= s_.size(); }
    // At the end this gives NUL, so tests such as peek() == '.' fail there without an end check of
    // their own.
    char peek() const { return done() ? '\0' : s_[i_]; }
    // Clamped, so stepping over a closing quote that the cut line lacks keeps the cursor in range.
    void advance(std::size_t n = 1) { i_ = std::min(s_.size(), i_ + n); }
    bool starts_with(std::string_view t) const { return s_.substr(std::min(i_, s_.size())).starts_with(t); }

    void skip_blanks() {
        while (!done() && (peek() == ' ' || peek() == '\t')) advance();
    }

    // A dotted key path: bare and quoted keys separated by ".".
    std::vector<std::string> key_path() {
        std::vector<std::string> path;
        for (;;) {
            skip_blanks();
            auto key = one_key();
            if (!key) break;
            path.push_back(std::move(*key));
            skip_blanks();
            if (peek() != '.') break;
            advance();
        }
        return path;
    }

    // Skips a string value, multi-line delimiters included.
    void skip_string() {
        // The cursor must stand on the opening quote. An empty string has just two quotes, so it
        // misses the triple test and is skipped by the single-quote path.
        const char quote = peek();
        const std::string triple(3, quote);
        if (starts_with(triple)) {
            advance(3);
            const auto end = s_.find(triple, i_);
            i_ = end == std::string_view::npos ? s_.size() : end + 3;
            return;
        }
        // Backslash pairs are skipped together in double quotes alone: in 'C:\' the quote after
        // the backslash closes the string.
        advance();
        while (!done() && peek() != quote) advance(quote == '"' && peek() == '\\' ? 2 : 1);
        advance();
    }

private:
    std::optional<std::string> one_key() {
        const char c = peek();
        if (c == '"') return basic_string();
        if (c == '\'') return literal_string();
        std::string key;
        while (!done() && is_bare_key_char(peek())) {
            key += peek();
            advance();
        }
        // A quoted key may be empty and still counts as a key; a bare one needs at least one
        // character.
        if (key.empty()) return std::nullopt;
        return key;
    }

    std::string literal_string() {
        advance();
        std::string key;
        while (!done() && peek() != '\'') {
            key += peek();
            advance();
        }
        advance();
        return key;
    }

    std::string basic_string() {
        advance();
        std::string key;
        while (!done() && peek() != '"') {
            if (peek() != '\\') {
                key += peek();
                advance();
                continue;
            }
            // The cursor passes the escape letter before the switch, so unicode_escape starts at
            // its first digit. The default case keeps the character itself, which serves \" and
            // \\.
            advance();
            const char e = peek();
            advance();
            switch (e) {
                case 'b': key += '\b'; break;
                case 't': key += '\t'; break;
                case 'n': key += '\n'; break;
                case 'f': key += '\f'; break;
                case 'r': key += '\r'; break;
                case 'u': key += unicode_escape(4); break;
                case 'U': key += unicode_escape(8); break;
                default: key += e; break;
            }
        }
        advance();
        return key;
    }

    std::string unicode_escape(std::size_t digits) {
        std::uint32_t cp = 0;
        for (std::size_t n = 0; n < digits && !done(); ++n, advance()) {
            const char h = peek();
            const std::uint32_t v = h >= '0' && h <= '9'   ? static_cast<std::uint32_t>(h - '0')
                                    : h >= 'a' && h <= 'f' ? static_cast<std::uint32_t>(h - 'a' + 10)
                                                           : static_cast<std::uint32_t>(h - 'A' + 10);
            cp = cp * 16 + v;
        }
        std::string out;
        append_utf8(out, cp);
        return out;
    }

    std::string_view s_;
    std::size_t i_;
};

// Passes column - 1 code points, counting bytes of the form 10xxxxxx with the one before them. In
// `é = 1` column 3 gives offset 3, because é takes two bytes. A column past the end gives the
// line's size.
std::size_t byte_offset(std::string_view line, std::size_t column) {
    std::size_t points = 1;
    std::size_t i = 0;
    while (i < line.size() && points < column) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
        ++points;
    }
    return i;
}

// The last component of the last key path that was assigned before `limit`,
// walking through values, arrays and inline tables.
std::optional<std::string> last_assigned_key(std::string_view line, std::size_t limit) {
    // Cutting at the limit means that a key whose `=` lies at or beyond it does not count.
    Lexer lex(line.substr(0, limit));
    std::optional<std::string> last;
    // Open brackets, innermost last. A comma needs them: in `a = {x = 1, y = 2}` it is followed by
    // a key, in `a = [1, 2]` by a value.
    std::vector<char> nesting;
    bool expect_key = true;
    while (!lex.done()) {
        lex.skip_blanks();
        if (lex.done()) break;
        const char c = lex.peek();
        if (expect_key) {
            // A brace where a key could stand closes an empty table, as in `{}`.
            if (c == '}') {
                lex.advance();
                if (!nesting.empty()) nesting.pop_back();
                expect_key = false;
                continue;
            }
            auto path = lex.key_path();
            lex.skip_blanks();
            if (path.empty() || lex.peek() != '=') break;
            lex.advance();
            last = path.back();
            expect_key = false;
            continue;
        }
        switch (c) {
            case '"':
            case '\'': lex.skip_string(); continue;
            // Strings are skipped whole above, so this # starts a comment and no key can follow.
            case '#': return last;
            case '{': nesting.push_back('{'); expect_key = true; break;
            case '[': nesting.push_back('['); break;
            case ']':
            case '}':
                if (!nesting.empty()) nesting.pop_back();
                break;
            case ',': expect_key = !nesting.empty() && nesting.back() == '{'; break;
            default: break;
        }
        lex.advance();
    }
    return last;
}

}  // namespace

std::optional<std::string> refused_key(std::string_view line, std::size_t column) {
    const std::size_t at = byte_offset(line, column);
    Lexer here(line, at);
    here.skip_blanks();
    // Being the first non-blank character tells a header from an array: in `a = [1]` the bracket
    // fails this test.
    if (here.peek() == '[' && line.find_first_not_of(" \t") == here.pos()) {
        here.advance(here.starts_with("[[") ? 2 : 1);
        auto path = here.key_path();
        if (path.empty()) return std::nullopt;
        return path.back();
    }
    // For `seeds = 1`, column 9 leaves `seeds = ` before it and gives `seeds`; column 1 leaves
    // nothing, so the path read at the cursor gives it instead.
    if (auto key = last_assigned_key(line, at)) return key;
    auto path = here.key_path();
    if (path.empty()) return std::nullopt;
    return path.front();
}

}  // namespace korvel::util::toml_reader
