// The sealing boxes of one holder of the channel and contact tables, each
// derived at its first use and kept, so that opening a message costs no key
// agreement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veyd/seal/crypto.hpp"
#include "veyd/config/settings_tables.hpp"

namespace veyd2 {

class Keyring {
public:
    // own_secret: the daemon's own secret key text for direct messages, if configured.
    explicit Keyring(std::optional<std::string> own_secret);

    bool has_own_secret() const { return own_secret_.has_value(); }

    // Null when the channel has no secret or its secret is malformed (logged
    // when first asked for).
    const SealingBox* channel_box(std::string_view channel, const std::optional<std::string>& secret);
    // Null without an own secret key, without a public key, or when either is
    // malformed (logged when first asked for).
    const SealingBox* contact_box(std::string_view contact, const std::optional<std::string>& pubkey);

private:
    struct Entry {
        std::optional<std::string> source;  // the secret or public key text it was made from
        std::optional<SealingBox> box;
    };

    std::optional<std::string> own_secret_;
    std::unordered_map<std::string, Entry> channels_;
    std::unordered_map<std::string, Entry> contacts_;
};

// When the target is a text sealed for a joined channel, or (with an own
// secret key) for a contact, replaces it by that channel's or contact's name.
// Channels are tried first, each table in its iteration order. The target is
// decoded once, however many boxes are tried.
void decrypt_target(PrivMsgEvent& msg, const settings::ChannelMap& channels,
                    const settings::ContactMap& contacts, Keyring& keys);

}  // namespace veyd2
