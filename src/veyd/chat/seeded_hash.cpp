/*
 * Hashes bytes and 64-bit values with SipHash-2-4 under one random key per process, so values must
 * not be stored or compared between runs.
 */
#include "veyd/chat/seeded_hash.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

#include "veyd/chat/sodium_init.hpp"

namespace veyd2 {

namespace {

using HashKey = std::array<unsigned char, crypto_shorthash_siphash24_KEYBYTES>;

const HashKey& hash_key() {
    // The static is initialised once even when threads race here; a changing key would make
    // entries already in a table unfindable.
    static const HashKey key = [] {
        ensure_sodium();
        HashKey k;
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    return key;
}

}  // namespace

std::uint64_t seeded_hash(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, crypto_shorthash_siphash24_BYTES> out;
    crypto_shorthash_siphash24(out.data(), bytes.data(), bytes.size(), hash_key().data());
    std::uint64_t h;
    std::memcpy(&h, out.data(), sizeof h);
    return h;
}

std::uint64_t seeded_hash(std::uint64_t value) {
    std::array<std::uint8_t, sizeof value> bytes;
    std::memcpy(bytes.data(), &value, sizeof value);
    return seeded_hash(std::span<const std::uint8_t>(bytes));
}

}  // namespace veyd2
