/*
 * Gives each thread its own Mersenne Twister, built on that thread's first draw, so draws share no
 * state and need no lock.
 */
#include "korvel/system/random.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace korvel::system {
namespace {

std::mt19937_64 seeded_generator() {
    // A repeated call returns 1, so later threads pass this check; only a negative result is
    // fatal.
    if (sodium_init() < 0) {
        std::fputs("korvel::system: libsodium failed to initialise\n", stderr);
        std::abort();
    }
    std::array<std::uint32_t, 8> seed{};
    randombytes_buf(seed.data(), sizeof seed);
    std::seed_seq sequence(seed.begin(), seed.end());
    return std::mt19937_64(sequence);
}

std::mt19937_64& thread_generator() {
    thread_local std::mt19937_64 generator = seeded_generator();
    return generator;
}

}  // namespace

std::uint64_t random_u64() { return thread_generator()(); }

std::uint32_t random_u32() { return static_cast<std::uint32_t>(random_u64() >> 32); }

}  // namespace korvel::system
