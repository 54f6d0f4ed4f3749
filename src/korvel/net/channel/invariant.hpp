// Programming errors that no peer or input can cause end the process at once.
#pragma once

#include <string_view>

namespace korvel::net {

// Writes the text to standard error and aborts.
[[noreturn]] void invariant_failure(std::string_view text);

}  // namespace korvel::net
