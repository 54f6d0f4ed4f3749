/*
 * Turns base58 key texts into boxes and uses the boxes to seal and open message fields. Sealing
 * goes from plain text through a nonce and the cipher to base58; opening runs the same way back in
 * two steps, decoding and then decrypting, so that one decoded text can be tried against several
 * boxes. The functions that call libsodium for a key or a nonce make sure first that it is
 * initialised. Input that cannot be used yields an empty optional or an error result, not an
 * exception.
 */
#include "veyd/seal/crypto.hpp"

#include <sodium.h>

#include "korvel/log/log.hpp"
#include "veyd/seal/base58.hpp"
#include "veyd/constants.hpp"
#include "veyd/chat/sodium_init.hpp"
#include "veyd/chat/utf8_lossy.hpp"

namespace veyd2 {

namespace {

constexpr std::size_t nonce_size = crypto_box_NONCEBYTES;
constexpr std::size_t tag_size = crypto_box_MACBYTES;
constexpr const char* settings_target = "veyd2::settings";

// The 32-byte arrays are handed to libsodium as raw pointers, so a size mismatch has to stop the
// build.
static_assert(nonce_size == 24 && tag_size == 16 && crypto_box_BEFORENMBYTES == 32);
static_assert(crypto_box_SECRETKEYBYTES == 32 && crypto_box_PUBLICKEYBYTES == 32);

// Bad base58 and a wrong length look the same to the caller; a low-order point passes here and is
// refused later by derive.
std::optional<Key32> parse_public(std::string_view text) {
    auto bytes = base58_decode(text);
    if (!bytes || bytes->size() != Key32().size()) {
        return std::nullopt;
    }
    Key32 key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

std::optional<SealingBox> SealingBox::derive(const Key32& public_key, const Key32& secret_key) {
    ensure_sodium();
    SealingBox box;
    // A nonzero return means the public key was refused, and the half-made box is dropped.
    if (crypto_box_beforenm(box.key_.data(), public_key.data(), secret_key.data()) != 0) {
        return std::nullopt;
    }
    return box;
}

SealingBox SealingBox::of_secret(const Key32& secret_key) {
    // The base point's multiple is never of low order, so this cannot fail.
    return *derive(public_key_of(secret_key), secret_key);
}

Key32 public_key_of(const Key32& secret_key) {
    ensure_sodium();
    Key32 public_key;
    crypto_scalarmult_curve25519_base(public_key.data(), secret_key.data());
    return public_key;
}

// Sealing the same text twice gives different results, so sealed texts cannot be compared for
// equality. Five plain bytes become 24 + 16 + 5 = 45 bytes before base58.
std::string encrypt(const SealingBox& box, std::string_view plain) {
    ensure_sodium();
    std::vector<std::uint8_t> sealed(nonce_size + tag_size + plain.size());
    // The nonce has to be in place before the next call, which reads it from the front of the same
    // buffer and writes tag and ciphertext behind it.
    randombytes_buf(sealed.data(), nonce_size);
    crypto_box_easy_afternm(sealed.data() + nonce_size,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                            sealed.data(), box.key().data());
    return base58_encode(sealed);
}

std::optional<std::vector<std::uint8_t>> decode_sealed(std::string_view text) {
    // Checked before decoding, because the work of base58 grows with the square of the length.
    if (text.size() > MAX_SEALED_TEXT_LEN) {
        return std::nullopt;
    }
    auto bytes = base58_decode(text);
    // Exactly 40 bytes is valid: it is a sealed empty text.
    if (!bytes || bytes->size() < nonce_size + tag_size) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::optional<std::string> open_sealed(const SealingBox& box, std::span<const std::uint8_t> sealed) {
    // Callers may pass bytes that did not come from decode_sealed; without this check the unsigned
    // subtraction below would wrap to a huge size.
    if (sealed.size() < nonce_size + tag_size) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(sealed.size() - nonce_size - tag_size);
    // The tag is verified here, so a text sealed for another key or altered on the way fails
    // instead of giving garbage. Callers rely on this to find out which box fits.
    if (crypto_box_open_easy_afternm(plain.data(), sealed.data() + nonce_size,
                                     sealed.size() - nonce_size, sealed.data(),
                                     box.key().data()) != 0) {
        return std::nullopt;
    }
    return utf8_lossy(plain);
}

std::optional<std::string> try_decrypt(const SealingBox& box, std::string_view sealed) {
    auto bytes = decode_sealed(sealed);
    if (!bytes) {
        return std::nullopt;
    }
    return open_sealed(box, *bytes);
}

// Works in place and does not notice fields that are already sealed: a second call seals them
// again.
void encrypt_privmsg(const SealingBox& box, PrivMsgEvent& msg) {
    msg.nick = encrypt(box, msg.nick);
    msg.target = encrypt(box, msg.target);
    msg.text = encrypt(box, msg.text);
}

// Both fields are opened before either is assigned, so a failure leaves the message exactly as it
// was.
void decrypt_privmsg(const SealingBox& box, PrivMsgEvent& msg) {
    auto nick = try_decrypt(box, msg.nick);
    if (!nick) {
        return;
    }
    auto text = try_decrypt(box, msg.text);
    if (!text) {
        return;
    }
    msg.nick = std::move(*nick);
    msg.text = std::move(*text);
}

// Unlike parse_public, this tells the caller whether the text or its length was wrong.
korvel::Result<Key32> parse_priv(std::string_view text) {
    auto bytes = base58_decode(text);
    if (!bytes) {
        return korvel::fail(bytes.error());
    }
    if (bytes->size() != Key32().size()) {
        return korvel::fail(korvel::ErrorTag::SecretKeyFromStr);
    }
    Key32 key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<SealingBox> channel_salt_box(const std::optional<std::string>& secret,
                                           std::string_view channel) {
    if (!secret) {
        return std::nullopt;
    }
    // The decoder's failure would quote part of the secret: it is not logged.
    auto key = parse_priv(*secret);
    // A missing secret is a normal setting and stays silent; only an unreadable one is logged.
    if (!key) {
        KLOG_ERROR(settings_target, "Uncorrect secret key for the channel {}", channel);
        return std::nullopt;
    }
    return SealingBox::of_secret(*key);
}

std::optional<SealingBox> contact_salt_box(const std::optional<std::string>& pubkey,
                                           std::string_view own_secret, std::string_view contact) {
    // The own key is parsed first, so a malformed one is reported even for a contact without a
    // public key.
    auto secret = parse_priv(own_secret);
    if (!secret) {
        KLOG_ERROR(settings_target, "Uncorrect Private key in config");
        return std::nullopt;
    }
    if (!pubkey) {
        return std::nullopt;
    }
    auto public_key = parse_public(*pubkey);
    std::optional<SealingBox> box;
    if (public_key) {
        box = SealingBox::derive(*public_key, *secret);
    }
    // Reached for an unreadable public key as well as for one that derive refused; both give the
    // same message.
    if (!box) {
        KLOG_ERROR(settings_target, "Uncorrect public key in for contact {}", contact);
    }
    return box;
}

}  // namespace veyd2
