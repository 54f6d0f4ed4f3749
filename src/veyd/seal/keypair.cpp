/*
 * Creates X25519 key pairs and renders them as text or JSON. Every pair built here goes through
 * from_secret, which computes the public half, so the two halves match.
 */
#include "veyd/seal/keypair.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "korvel/util/file.hpp"
#include "veyd/seal/base58.hpp"
#include "veyd/chat/sodium_init.hpp"

namespace veyd2 {

KeyPair KeyPair::generate() {
    ensure_sodium();
    Key32 secret;
    randombytes_buf(secret.data(), secret.size());
    return from_secret(secret);
}

KeyPair KeyPair::from_secret(const Key32& secret_key) {
    // Both members are strings, so swapping these initialisers would compile: the order must
    // follow the struct, private key first.
    return KeyPair{base58_encode(secret_key), base58_encode(public_key_of(secret_key))};
}

// The result contains the private key itself and is as secret as the key.
std::string KeyPair::to_string() const {
    return "Public key: " + public_key + "\nPrivate key: " + private_key;
}

nlohmann::ordered_json KeyPair::to_json() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["private_key"] = private_key;
    json["public_key"] = public_key;
    return json;
}

korvel::Result<> save_keypair(const std::filesystem::path& path, const KeyPair& pair) {
    return korvel::util::file::save_json_file(path, pair.to_json());
}

}  // namespace veyd2
