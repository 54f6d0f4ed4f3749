/*
 * Caches one box per channel or contact name and uses the boxes to find out whom a sealed target
 * is meant for. An entry remembers the key text it was made from and is rebuilt when that text
 * changes.
 */
#include "veyd/seal/keyring.hpp"

namespace veyd2 {

Keyring::Keyring(std::optional<std::string> own_secret) : own_secret_(std::move(own_secret)) {}

const SealingBox* Keyring::channel_box(std::string_view channel,
                                       const std::optional<std::string>& secret) {
    auto [it, fresh] = channels_.try_emplace(std::string(channel));
    Entry& entry = it->second;
    // A failed derivation is cached too, so a malformed secret is logged once, not per message.
    if (fresh || entry.source != secret) {
        entry.source = secret;
        entry.box = channel_salt_box(secret, channel);
    }
    // The pointer leads into the map entry: adding other names does not move it, but a changed
    // secret for this name replaces the box behind it.
    return entry.box ? &*entry.box : nullptr;
}

const SealingBox* Keyring::contact_box(std::string_view contact,
                                       const std::optional<std::string>& pubkey) {
    if (!own_secret_) {
        return nullptr;
    }
    auto [it, fresh] = contacts_.try_emplace(std::string(contact));
    Entry& entry = it->second;
    // A new entry's empty source equals a missing public key; testing `fresh` still makes the
    // first call run, which reports a malformed own key.
    if (fresh || entry.source != pubkey) {
        entry.source = pubkey;
        entry.box = contact_salt_box(pubkey, *own_secret_, contact);
    }
    return entry.box ? &*entry.box : nullptr;
}

void decrypt_target(PrivMsgEvent& msg, const settings::ChannelMap& channels,
                    const settings::ContactMap& contacts, Keyring& keys) {
    // Ordinary names usually stop here: "#room" fails at '#', which is not base58.
    const auto sealed = decode_sealed(msg.target);
    if (!sealed) {
        return;
    }
    for (const auto& [name, info] : channels) {
        if (!info.joined) {
            continue;
        }
        const SealingBox* box = keys.channel_box(name, info.secret);
        // Opening is only the test for a match; the opened text is discarded and the table's name
        // is used.
        if (box && open_sealed(*box, *sealed)) {
            msg.target = name;
            return;
        }
    }
    if (!keys.has_own_secret()) {
        return;
    }
    for (const auto& [name, info] : contacts) {
        const SealingBox* box = keys.contact_box(name, info.pubkey);
        if (box && open_sealed(*box, *sealed)) {
            msg.target = name;
            return;
        }
    }
}

}  // namespace veyd2
