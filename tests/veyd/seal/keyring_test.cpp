/*
 * Tests how decrypt_target replaces a sealed message target with the name of the channel or
 * contact whose box opens it, and leaves the message as it was when none does. A Keyring supplies
 * the boxes and keeps them between calls; it is built with the user's own secret or without one.
 * The fixture's maps give each outcome an entry.
 */
#include "veyd/seal/keyring.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixed_key.hpp"
#include "support/log_capture.hpp"
#include "veyd/seal/base58.hpp"

namespace veyd2 {
namespace {

class DecryptTargetTest : public ::testing::Test {
protected:
    const Key32 own = fixed_key(1);
    const Key32 carol = fixed_key(50);
    const std::string dev_secret = base58_encode(fixed_key(100));
    const std::string ops_secret = base58_encode(fixed_key(150));
    // "#dev" and "#ops" both have a secret and differ in the flag, true for a joined channel;
    // "#plain" is joined but has no secret to build a box from.
    settings::ChannelMap channels{
        {"#dev", {std::nullopt, dev_secret, true, {}}},
        {"#ops", {std::nullopt, ops_secret, false, {}}},
        {"#plain", {std::nullopt, std::nullopt, true, {}}},
    };
    settings::ContactMap contacts{
        {"carol", {base58_encode(public_key_of(carol))}},
        {"nobody", {std::nullopt}},
    };

    // Seals nick and text along with the target, so a test can compare the whole message to see
    // that nothing was opened.
    PrivMsgEvent sealed_to(const SealingBox& box, std::string target) {
        PrivMsgEvent msg{"n", "t", std::move(target)};
        encrypt_privmsg(box, msg);
        return msg;
    }
};

TEST_F(DecryptTargetTest, JoinedChannelTargetBecomesItsName) {
    Keyring keys(std::nullopt);
    PrivMsgEvent msg = sealed_to(SealingBox::of_secret(*parse_priv(dev_secret)), "#dev");
    decrypt_target(msg, channels, contacts, keys);
    EXPECT_EQ(msg.target, "#dev");
    // decrypt_target opened the target alone; nick and text need this second step with the same
    // channel's box.
    decrypt_privmsg(*keys.channel_box("#dev", dev_secret), msg);
    EXPECT_EQ(msg.nick, "n");
}

TEST_F(DecryptTargetTest, ChannelNotJoinedStaysSealed) {
    Keyring keys(base58_encode(own));
    const PrivMsgEvent sealed = sealed_to(SealingBox::of_secret(*parse_priv(ops_secret)), "#ops");
    PrivMsgEvent msg = sealed;
    decrypt_target(msg, channels, contacts, keys);
    EXPECT_EQ(msg, sealed);
}

TEST_F(DecryptTargetTest, ContactsAreTriedOnlyWithAnOwnSecret) {
    // What carol sealed for us: her secret with our public key.
    const PrivMsgEvent sealed = sealed_to(*SealingBox::derive(public_key_of(own), carol), "me");
    PrivMsgEvent without = sealed;
    Keyring no_secret(std::nullopt);
    decrypt_target(without, channels, contacts, no_secret);
    EXPECT_EQ(without, sealed);

    PrivMsgEvent with = sealed;
    Keyring keys(base58_encode(own));
    decrypt_target(with, channels, contacts, keys);
    EXPECT_EQ(with.target, "carol");
}

TEST_F(DecryptTargetTest, PlainTargetIsLeftAlone) {
    Keyring keys(base58_encode(own));
    PrivMsgEvent msg{"n", "t", "#plain"};
    decrypt_target(msg, channels, contacts, keys);
    EXPECT_EQ(msg.target, "#plain");
}

TEST_F(DecryptTargetTest, BoxesAreDerivedAndMalformedKeysReportedOnce) {
    channels["#broken"] = {std::nullopt, "0OIl", true, {}};
    Keyring keys(base58_encode(own));
    veyd_test::LogCapture log;
    const SealingBox* first = keys.channel_box("#dev", dev_secret);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 3; ++i) {
        // None of the configured keys opens this message, so no early match hides the broken
        // channel in any of the three passes.
        PrivMsgEvent msg = sealed_to(SealingBox::of_secret(fixed_key(9)), "#x");
        decrypt_target(msg, channels, contacts, keys);
    }
    // The same pointer shows that the box was kept, not built again; the single log record below
    // shows that the failed key is remembered too.
    EXPECT_EQ(keys.channel_box("#dev", dev_secret), first);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "Uncorrect secret key for the channel #broken");
    // A changed secret is derived anew.
    EXPECT_NE(keys.channel_box("#dev", ops_secret), nullptr);
    EXPECT_EQ(try_decrypt(*keys.channel_box("#dev", ops_secret),
                          encrypt(SealingBox::of_secret(*parse_priv(ops_secret)), "x")),
              "x");
}

}  // namespace
}  // namespace veyd2
