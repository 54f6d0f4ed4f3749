#include "korvel/util/cli_checks.hpp"

#include <limits>

#include "korvel/url/url.hpp"

namespace korvel::util::cli {

std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
    std::uint64_t value = 0;
    // Left to right, so the first problem met is the one reported.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected("number too large to fit in target type");
        }
    }
    return static_cast<std::uint32_t>(value);
}

Check url_check() {
    return [](std::string_view value) -> std::optional<std::string> {
        auto url = Url::parse(value);
        if (url) return std::nullopt;
        return url.error().display();
    };
}

Check u32_check() {
    return Check::number([](std::string_view value) -> std::optional<std::string> {
        auto n = parse_u32(value);
        if (n) return std::nullopt;
        return n.error();
    });
}

}  // namespace korvel::util::cli
