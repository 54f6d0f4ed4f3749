// Base32 decoding (RFC 4648 alphabet, letters in either case), lenient about padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::util::encoding::base32 {

// The decoded bytes, or nothing when a character is not of the alphabet or "=". Up to
// six trailing "=" are padding; an "=" elsewhere reads as 0. Neither the padding nor
// the unused low bits of the last character are checked.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace korvel::util::encoding::base32
