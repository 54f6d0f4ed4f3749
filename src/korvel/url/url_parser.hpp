// The state machine that turns URL text into its components. There is never a
// base URL, so relative references fail. Special schemes (http, file, ...) are
// parsed by the rules of the other schemes: this system dials none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"

namespace korvel::url_detail {

struct UrlParts {
    std::string scheme;
    std::string username;  // percent-encoded, like every text below
    std::string password;
    std::optional<std::string> host;  // IPv6 in brackets
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::string opaque;                 // the path when opaque_path
    std::vector<std::string> segments;  // the path otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Result<UrlParts> parse_url(std::string_view input);

bool is_special_scheme(std::string_view scheme);

// Tab, line feed and carriage return are dropped wherever they stand.
std::string strip_tab_and_newline(std::string_view s);

bool is_ascii_alpha(char c);
// A character that may follow the first letter of a scheme.
bool is_scheme_char(char c);
char ascii_lower(char c);

}  // namespace korvel::url_detail
