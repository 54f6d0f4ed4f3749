/*
 * Tests sealing and opening of text with a SealingBox, made either from one shared secret or from
 * a key pair's two halves, and the helpers that build boxes from configured base58 keys. Sealed
 * text is base58 over nonce, tag and ciphertext, so several tests decode it and check or build
 * those bytes directly with libsodium. The rest cover refusals: foreign, altered or oversize text,
 * half-sealed messages and malformed keys, with the log records these keys leave.
 */
#include "veyd/seal/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "fixed_key.hpp"
#include "support/log_capture.hpp"
#include "veyd/seal/base58.hpp"
#include "veyd/constants.hpp"

namespace veyd2 {
namespace {

// Dereferences without a check, so it is meant for text that encrypt has just produced.
std::vector<std::uint8_t> decoded(std::string_view text) { return *base58_decode(text); }

// Fixed keys with separate byte ranges (1 to 32, 101 to 132, 201 to 232), so that no two boxes
// share a key by accident.
class CryptoTest : public ::testing::Test {
protected:
    const Key32 alice = fixed_key(1);
    const Key32 bob = fixed_key(101);
    const SealingBox channel = SealingBox::of_secret(fixed_key(201));
};

TEST_F(CryptoTest, ChannelSealingUsesFreshNoncesAndOpens) {
    const std::string first = encrypt(channel, "hello #dev");
    const std::string second = encrypt(channel, "hello #dev");
    // The same text under the same key must differ each time, since a repeated nonce would show
    // that two messages are equal and break the cipher's secrecy.
    EXPECT_NE(first, second);
    EXPECT_EQ(try_decrypt(channel, first), "hello #dev");
    EXPECT_EQ(try_decrypt(channel, second), "hello #dev");
    EXPECT_EQ(try_decrypt(SealingBox::of_secret(fixed_key(201)), first), "hello #dev")
        << "every member with the secret derives the same box";
}

TEST_F(CryptoTest, ContactsEachOpenWhatTheOtherSealed) {
    // Each side combines the other's public key with its own secret. Both arrive at the same
    // shared key, which is why either box opens what the other sealed.
    const auto from_alice = SealingBox::derive(public_key_of(bob), alice);
    const auto from_bob = SealingBox::derive(public_key_of(alice), bob);
    ASSERT_TRUE(from_alice && from_bob);
    EXPECT_EQ(try_decrypt(*from_bob, encrypt(*from_alice, "psst")), "psst");
    EXPECT_EQ(try_decrypt(*from_alice, encrypt(*from_bob, "back")), "back");
    EXPECT_FALSE(try_decrypt(channel, encrypt(*from_alice, "psst")));
}

TEST_F(CryptoTest, SealedTextIsNonceThenTagThenCiphertext) {
    const std::string plain = "layout";
    const auto bytes = decoded(encrypt(channel, plain));
    ASSERT_EQ(bytes.size(), 24 + 16 + plain.size());
    std::vector<std::uint8_t> opened(plain.size());
    // The nonce is at offset 0, the tag at 24 and the ciphertext at 40; "layout" has 6 bytes, so
    // the whole is 46. Opening with libsodium itself proves the layout without relying on
    // try_decrypt.
    ASSERT_EQ(crypto_box_open_detached_afternm(opened.data(), bytes.data() + 40, bytes.data() + 24,
                                               plain.size(), bytes.data(), channel.key().data()),
              0);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);

    // And what another sealer lays out the same way opens.
    std::vector<std::uint8_t> built(24, 0x11);
    std::vector<std::uint8_t> mac(16), cipher(plain.size());
    crypto_box_detached_afternm(cipher.data(), mac.data(),
                                reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                built.data(), channel.key().data());
    // The tag goes in before the ciphertext; the other order would move both away from the offsets
    // checked above.
    built.insert(built.end(), mac.begin(), mac.end());
    built.insert(built.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(try_decrypt(channel, base58_encode(built)), plain);
}

TEST_F(CryptoTest, EmptyTextSealsToFortyBytes) {
    const std::string sealed = encrypt(channel, "");
    EXPECT_EQ(decoded(sealed).size(), 40u);
    // An opened empty text is a present value holding "", which is different from the empty result
    // of a failed open.
    EXPECT_EQ(try_decrypt(channel, sealed), "");
}

TEST_F(CryptoTest, TextsThatAreNotOursDoNotOpen) {
    std::string tampered = encrypt(channel, "hello");
    // Picks a letter that differs from the one in place, so the text really changes. Both letters
    // belong to the base58 alphabet, so the text still decodes and the refusal has to come after
    // that step.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'a' ? 'b' : 'a';
    // The cases fail at different stages. "#dev" and "hello" are not base58, because '#' and 'l'
    // are outside the alphabet; 39 bytes is one short of nonce plus tag; the text for another box
    // is well formed but has the wrong key.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"plain channel name", "#dev"},
        {"short plain word", "hello"},
        {"24 bytes", base58_encode(std::vector<std::uint8_t>(24, 7))},
        {"39 bytes", base58_encode(std::vector<std::uint8_t>(39, 7))},
        {"one character changed", tampered},
        {"sealed for another box", encrypt(SealingBox::of_secret(alice), "hello")},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(try_decrypt(channel, text)) << name;
    }
}

TEST_F(CryptoTest, OversizeCandidatesAreNeverOpened) {
    // Base58 needs about 1.37 characters per byte: 5000 + 40 bytes become roughly 6,880
    // characters, and 6100 + 40 roughly 8,385. The two asserts keep the samples on either side of
    // the limit if it changes.
    const std::string fits = encrypt(channel, std::string(5000, 'x'));
    ASSERT_LE(fits.size(), MAX_SEALED_TEXT_LEN);
    EXPECT_TRUE(try_decrypt(channel, fits));
    const std::string oversize = encrypt(channel, std::string(6100, 'x'));
    ASSERT_GT(oversize.size(), MAX_SEALED_TEXT_LEN);
    // The box and key are right here, so the length alone accounts for the refusal.
    EXPECT_FALSE(try_decrypt(channel, oversize));
}

TEST_F(CryptoTest, InvalidUtf8OpensWithReplacementCharacters) {
    // The stray 0xff and the cut-off sequence e2 82 each become one U+FFFD. The literal is split
    // because "\xffb" would be read as a single, longer hex escape.
    EXPECT_EQ(try_decrypt(channel, encrypt(channel, "a\xff" "b\xe2\x82")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST_F(CryptoTest, PrivMsgFieldsAreSealedSeparatelyAndOpenedOnlyTogether) {
    const PrivMsgEvent plain{"alice", "hi there", "#dev"};
    PrivMsgEvent msg = plain;
    encrypt_privmsg(channel, msg);
    EXPECT_NE(msg.nick, plain.nick);
    EXPECT_NE(msg.text, plain.text);
    EXPECT_EQ(try_decrypt(channel, msg.target), "#dev");
    const PrivMsgEvent sealed = msg;
    decrypt_privmsg(channel, msg);
    EXPECT_EQ(msg.nick, "alice");
    EXPECT_EQ(msg.text, "hi there");
    EXPECT_EQ(msg.target, sealed.target) << "the target is opened by decrypt_target";

    // With a sealed nick and a plain text neither field is replaced, so a message never ends up
    // half opened.
    PrivMsgEvent half = sealed;
    half.text = "plain text";
    decrypt_privmsg(channel, half);
    EXPECT_EQ(half.nick, sealed.nick);
    EXPECT_EQ(half.text, "plain text");
}

TEST(ParsePrivTest, AcceptsExactlyThirtyTwoBytes) {
    const Key32 key = fixed_key(9);
    EXPECT_EQ(parse_priv(base58_encode(key)), key);
    // One byte too few and one too many: both decode as base58 and fail on length, with another
    // tag than text that does not decode.
    for (std::size_t size : {31u, 33u}) {
        auto parsed = parse_priv(base58_encode(std::vector<std::uint8_t>(size, 5)));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().tag(), korvel::ErrorTag::SecretKeyFromStr);
    }
    auto bad = parse_priv("not-base58");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().tag(), korvel::ErrorTag::Bs58DecodeError);
}

TEST(SaltBoxTest, MalformedKeysAreLoggedWithoutTheirText) {
    const std::string good_secret = base58_encode(fixed_key(1));
    const std::string short_secret = base58_encode(std::vector<std::uint8_t>(31, 5));
    veyd_test::LogCapture log;
    EXPECT_TRUE(channel_salt_box(good_secret, "#ok"));
    // A key that is not set gives no box and no log record, unlike one that is set but malformed;
    // the contact "dave" below is the same case.
    EXPECT_FALSE(channel_salt_box(std::nullopt, "#none"));
    EXPECT_FALSE(channel_salt_box(short_secret, "#short"));
    EXPECT_FALSE(channel_salt_box("0OIl", "#bad"));
    EXPECT_FALSE(contact_salt_box(base58_encode(public_key_of(fixed_key(2))), short_secret, "carol"));
    EXPECT_FALSE(contact_salt_box(std::nullopt, good_secret, "dave"));
    EXPECT_FALSE(contact_salt_box(short_secret, good_secret, "erin"));
    // A low-order point would make a key that anyone can compute.
    EXPECT_FALSE(contact_salt_box(base58_encode(Key32{}), good_secret, "zero"));
    EXPECT_TRUE(contact_salt_box(base58_encode(public_key_of(fixed_key(2))), good_secret, "frank"));

    std::vector<std::string> messages;
    for (const auto& line : log.records()) {
        EXPECT_EQ(line.level, korvel::log::Level::Error);
        EXPECT_EQ(line.target, "veyd2::settings");
        messages.push_back(line.message);
    }
    // Comparing the whole list in call order also catches an extra record, and any key text that
    // slipped into a message.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Uncorrect secret key for the channel #short",
                            "Uncorrect secret key for the channel #bad",
                            "Uncorrect Private key in config",
                            "Uncorrect public key in for contact erin",
                            "Uncorrect public key in for contact zero",
                        }));
}

}  // namespace
}  // namespace veyd2
