// Base58 with the Bitcoin alphabet: how keys and sealed texts are written.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"

namespace veyd2 {

std::string base58_encode(std::span<const std::uint8_t> bytes);

// Fails at the first byte that is outside ASCII or outside the alphabet; the
// failure names the byte's index (and, when ASCII, the character).
std::expected<std::vector<std::uint8_t>, korvel::Bs58Failure> base58_decode(std::string_view text);

}  // namespace veyd2
