// Sealing of message fields with the NaCl box (X25519, HSalsa20,
// XSalsa20-Poly1305). A sealed text is the base58 text of
// nonce (24 bytes) || tag (16 bytes) || ciphertext.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "veyd/chat/privmsg.hpp"

namespace veyd2 {

using Key32 = std::array<std::uint8_t, 32>;

// The precomputed key of one secret key and one public key. Deriving costs an
// X25519 multiplication: derive once per secret or contact and keep it.
class SealingBox {
public:
    // None when the public key is a low-order point: the shared key would be
    // the same for every secret, so sealing with it would hide nothing.
    static std::optional<SealingBox> derive(const Key32& public_key, const Key32& secret_key);
    // The box of a secret with its own public key: what a channel secret seals with.
    static SealingBox of_secret(const Key32& secret_key);

    const std::array<std::uint8_t, 32>& key() const { return key_; }

private:
    SealingBox() = default;
    std::array<std::uint8_t, 32> key_{};
};

Key32 public_key_of(const Key32& secret_key);

// Seals with a fresh random nonce.
std::string encrypt(const SealingBox& box, std::string_view plain);
// The plain text (invalid UTF-8 replaced by U+FFFD), or none when the text was
// not sealed with this box.
std::optional<std::string> try_decrypt(const SealingBox& box, std::string_view sealed);

// The bytes of a sealed text candidate, decoded once so that several boxes can
// be tried on them: none when it is too long to be ours, not base58, or too
// short to hold a nonce and a tag.
std::optional<std::vector<std::uint8_t>> decode_sealed(std::string_view text);
// Opens decoded sealed bytes.
std::optional<std::string> open_sealed(const SealingBox& box, std::span<const std::uint8_t> sealed);

// Seals nick, target and text, each with its own nonce.
void encrypt_privmsg(const SealingBox& box, PrivMsgEvent& msg);
// Replaces nick and text when both open with the box; target is left alone.
void decrypt_privmsg(const SealingBox& box, PrivMsgEvent& msg);

// The 32-byte secret key a base58 text encodes. Bs58DecodeError for bad
// base58; SecretKeyFromStr for any other length.
korvel::Result<Key32> parse_priv(std::string_view text);

// A channel's box from its optional secret; logs a malformed secret.
std::optional<SealingBox> channel_salt_box(const std::optional<std::string>& secret,
                                           std::string_view channel);
// A contact's box from its optional public key and the own secret key text;
// logs a malformed own key or public key.
std::optional<SealingBox> contact_salt_box(const std::optional<std::string>& pubkey,
                                           std::string_view own_secret, std::string_view contact);

}  // namespace veyd2
