// Bytes as text, with each invalid UTF-8 sequence replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veyd2 {

// One U+FFFD per maximal invalid subpart; an incomplete sequence at the end
// becomes one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace veyd2
