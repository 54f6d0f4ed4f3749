// A key of consecutive bytes from `first`: distinct keys by their first byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veyd/seal/crypto.hpp"

namespace veyd2 {

inline Key32 fixed_key(std::uint8_t first) {
    Key32 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
    return key;
}

}  // namespace veyd2
