// The per-thread pseudo-random generator for ids, nonces and coin flips that
// need no secrecy (keys and nonces of the cryptography use libsodium directly).
#pragma once

#include <cstdint>
#include <functional>

namespace korvel::system {

// A uniformly random 64-bit value from this thread's generator, which is
// seeded from libsodium's secure source on its first use in the thread.
std::uint64_t random_u64();
std::uint32_t random_u32();

// Where a component draws its random values. The default is `random_u64`;
// tests inject a fixed sequence to pin ids and tie-breaks. A source may be
// called from any worker thread.
using RandomSource = std::function<std::uint64_t()>;

}  // namespace korvel::system
