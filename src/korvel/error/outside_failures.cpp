/*
 * Supplies the display and debug texts for URL parse failures and base58 decode failures. The URL
 * failures have fixed texts and come from a table indexed by the enum value, while the base58 ones
 * are formatted on each call because two of their kinds carry a position.
 */
#include <array>
#include <fmt/format.h>

#include "korvel/error/error.hpp"
#include "korvel/text/text.hpp"

namespace korvel {

namespace {

struct UrlFailureRow {
    std::string_view name;
    std::string_view display;
};

// One row per failure, in declaration order.
constexpr std::array<UrlFailureRow, 10> url_failures{{
    {"EmptyHost", "empty host"},
    {"IdnaError", "invalid international domain name"},
    {"InvalidPort", "invalid port number"},
    {"InvalidIpv4Address", "invalid IPv4 address"},
    {"InvalidIpv6Address", "invalid IPv6 address"},
    {"InvalidDomainCharacter", "invalid domain character"},
    {"RelativeUrlWithoutBase", "relative URL without a base"},
    {"RelativeUrlWithCannotBeABaseBase", "relative URL with a cannot-be-a-base base"},
    {"SetHostOnCannotBeABaseUrl", "a cannot-be-a-base URL doesn’t have a host to set"},
    {"Overflow", "URLs more than 4 GB are not supported"},
}};
// Overflow is 9, so ten rows are required. Only the count is checked; the order must be kept by
// hand.
static_assert(static_cast<std::size_t>(UrlParseFailure::Overflow) + 1 == url_failures.size());

// A value beyond the last enumerator yields the Overflow row, not a read outside the table.
const UrlFailureRow& row(UrlParseFailure f) {
    const auto i = static_cast<std::size_t>(f);
    return i < url_failures.size() ? url_failures[i] : url_failures.back();
}

}  // namespace

std::string_view url_parse_failure_display(UrlParseFailure f) { return row(f).display; }

std::string_view url_parse_failure_name(UrlParseFailure f) { return row(f).name; }

std::string Bs58Failure::display() const {
    switch (kind) {
    case Kind::InvalidCharacter:
        return fmt::format("provided string contained invalid character {} at byte {}",
                           text::quoted_char(character), index);
    case Kind::NonAsciiCharacter:
        return fmt::format("provided string contained non-ascii character starting at byte {}",
                           index);
    // Leaves the switch for the shared return below, which also covers a kind outside the
    // enumerators, so control cannot run off the end.
    case Kind::BufferTooSmall: break;
    }
    return "buffer provided to decode base58 encoded string into was too small";
}

// Prints just the fields that the kind uses: NonAsciiCharacter at index 4 gives NonAsciiCharacter
// { index: 4 }, and character is left out.
std::string Bs58Failure::debug() const {
    switch (kind) {
    case Kind::InvalidCharacter:
        return fmt::format("InvalidCharacter {{ character: {}, index: {} }}",
                           text::quoted_char(character), index);
    case Kind::NonAsciiCharacter: return fmt::format("NonAsciiCharacter {{ index: {} }}", index);
    case Kind::BufferTooSmall: break;
    }
    return "BufferTooSmall";
}

}  // namespace korvel
