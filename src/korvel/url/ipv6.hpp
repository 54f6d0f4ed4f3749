// IPv6 addresses inside URL brackets: parsing of every textual form
// (compressed, embedded dotted quad) and the canonical compressed output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::url_detail {

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// The address between the brackets; nothing for any malformed text, a zone
// ("%eth0") included.
std::optional<Ipv6Pieces> parse_ipv6(std::string_view text);

// Lower-case hex, the first longest run of two or more zero pieces as "::".
std::string serialize_ipv6(const Ipv6Pieces& pieces);

}  // namespace korvel::url_detail
