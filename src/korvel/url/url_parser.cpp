#include "korvel/url/url_parser.hpp"

#include <array>
#include <cstddef>

#include "korvel/url/ipv6.hpp"
#include "korvel/url/percent_encode.hpp"

namespace korvel::url_detail {
namespace {

constexpr int kEof = -1;

enum class State {
    SchemeStart, Scheme, PathOrAuthority, Authority, Host, Port, PathStart, Path, OpaquePath,
    Query, Fragment,
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces go first, then tabs and newlines.
std::string clean_input(std::string_view in) {
    while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
    while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
    return strip_tab_and_newline(in);
}

bool is_forbidden_host_char(char c) {
    constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return forbidden.find(c) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

Result<std::string> parse_host(std::string_view buffer) {
    if (!buffer.empty() && buffer.front() == '[') {
        if (buffer.size() < 2 || buffer.back() != ']') {
            return fail(UrlParseFailure::InvalidIpv6Address);
        }
        const auto address = parse_ipv6(buffer.substr(1, buffer.size() - 2));
        if (!address) return fail(UrlParseFailure::InvalidIpv6Address);
        return "[" + serialize_ipv6(*address) + "]";
    }
    // An opaque host keeps its case and is not read as an IPv4 address.
    std::string host;
    for (const char c : buffer) {
        if (is_forbidden_host_char(c)) return fail(UrlParseFailure::InvalidDomainCharacter);
        percent_encode(host, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return host;
}

Result<std::uint16_t> parse_port(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return fail(UrlParseFailure::InvalidPort);
    }
    return static_cast<std::uint16_t>(value);
}

void push_segment(UrlParts& u, std::string& buffer, int c) {
    if (is_double_dot(buffer)) {
        if (!u.segments.empty()) u.segments.pop_back();
        if (c != '/') u.segments.emplace_back();
    } else if (is_single_dot(buffer)) {
        if (c != '/') u.segments.emplace_back();
    } else {
        u.segments.push_back(buffer);
    }
    buffer.clear();
}

// A '?' opens the query and a '#' the fragment; true when c was one of them.
bool start_query_or_fragment(UrlParts& u, State& state, int c) {
    if (c == '?') {
        u.query.emplace();
        state = State::Query;
    } else if (c == '#') {
        u.fragment.emplace();
        state = State::Fragment;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_special_scheme(std::string_view scheme) {
    constexpr std::array<std::string_view, 6> special{"ftp", "file", "http", "https", "ws", "wss"};
    for (const auto s : special) {
        if (s == scheme) return true;
    }
    return false;
}

std::string strip_tab_and_newline(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

Result<UrlParts> parse_url(std::string_view raw) {
    const std::string input = clean_input(raw);
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    UrlParts u;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    State state = State::SchemeStart;

    // p moves back where a state hands its text to the next one; a state that
    // has seen the end of input without moving back ends the run.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
        const char ch = static_cast<char>(c);
        switch (state) {
        case State::SchemeStart:
            if (c == kEof || !is_ascii_alpha(ch)) {
                return fail(UrlParseFailure::RelativeUrlWithoutBase);
            }
            buffer.push_back(ascii_lower(ch));
            state = State::Scheme;
            break;
        case State::Scheme:
            if (c != kEof && is_scheme_char(ch)) {
                buffer.push_back(ascii_lower(ch));
            } else if (c == ':') {
                u.scheme = std::move(buffer);
                buffer.clear();
                if (p + 1 < n && input[static_cast<std::size_t>(p + 1)] == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    u.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                // Without a scheme the text is relative, and there is no base.
                return fail(UrlParseFailure::RelativeUrlWithoutBase);
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (const char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? u.password : u.username,
                                   static_cast<unsigned char>(b), EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#') {
                if (at_sign_seen && buffer.empty()) return fail(UrlParseFailure::EmptyHost);
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer.push_back(ch);
            }
            break;
        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail(UrlParseFailure::EmptyHost);
                auto host = parse_host(buffer);
                if (!host) return fail(host.error());
                u.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#') {
                --p;
                // An empty host is allowed when no port follows.
                auto host = parse_host(buffer);
                if (!host) return fail(host.error());
                u.host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer.push_back(ch);
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                buffer.push_back(ch);
            } else if (c == kEof || c == '/' || c == '?' || c == '#') {
                if (!buffer.empty()) {
                    auto port = parse_port(buffer);
                    if (!port) return fail(port.error());
                    u.port = *port;
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail(UrlParseFailure::InvalidPort);
            }
            break;
        case State::PathStart:
            if (!start_query_or_fragment(u, state, c) && c != kEof) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;
        case State::Path:
            if (c == kEof || c == '/' || c == '?' || c == '#') {
                push_segment(u, buffer, c);
                start_query_or_fragment(u, state, c);
            } else {
                percent_encode(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;
        case State::OpaquePath:
            if (!start_query_or_fragment(u, state, c) && c != kEof) {
                percent_encode(u.opaque, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;
        case State::Query:
            if (c == '#') {
                u.fragment.emplace();
                state = State::Fragment;
            } else if (c != kEof) {
                percent_encode(*u.query, static_cast<unsigned char>(c), EncodeSet::Query);
            }
            break;
        case State::Fragment:
            if (c != kEof) {
                percent_encode(*u.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            }
            break;
        }
        if (p >= n) return u;
    }
}

}  // namespace korvel::url_detail
