// The X25519 key pair of key-generation mode, as base58 texts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/seal/crypto.hpp"

namespace veyd2 {

struct KeyPair {
    std::string private_key;
    std::string public_key;

    // A fresh secret key from the system's random source and its public key.
    static KeyPair generate();
    static KeyPair from_secret(const Key32& secret_key);

    // "Public key: <public>\nPrivate key: <private>", no final line break.
    std::string to_string() const;
    // {"private_key": ..., "public_key": ...} in that order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const KeyPair&) const = default;
};

// Writes the JSON form; a new file is readable by its owner only.
korvel::Result<> save_keypair(const std::filesystem::path& path, const KeyPair& pair);

}  // namespace veyd2
