// Value checks of command-line arguments and the number parse they share
// with the readers of checked values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "korvel/util/cli_args.hpp"

namespace korvel::util::cli {

// Decimal digits with an optional leading "+", at most 4294967295. Failures:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text);

// The value must parse as an absolute URL; the failure is the URL parser's text.
Check url_check();
// The value must pass parse_u32.
Check u32_check();

}  // namespace korvel::util::cli
