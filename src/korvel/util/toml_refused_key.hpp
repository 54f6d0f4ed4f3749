// Finds the key that the TOML parser refused to define a second time, from
// the source line and the column that the parser reports. The parser's own
// message does not give the key reliably, and the configuration readers
// name it in their "duplicate field" text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::util::toml_reader {

// `column` counts code points from 1, as the parser reports it. A table
// header that starts the line at the column gives its last key; otherwise the
// last key assigned before the column; otherwise the first key of the path
// at the column.
std::optional<std::string> refused_key(std::string_view line, std::size_t column);

}  // namespace korvel::util::toml_reader
