// A keyed hash for hash tables whose keys come from peers: the key is drawn at
// start-up, so nobody outside the process can aim many keys at one bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veyd2 {

std::uint64_t seeded_hash(std::span<const std::uint8_t> bytes);
std::uint64_t seeded_hash(std::uint64_t value);

}  // namespace veyd2
