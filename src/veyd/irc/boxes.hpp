// The sealing boxes one client needs, derived once from its configuration
// (an X25519 product each) instead of once per message.
#pragma once

#include <string>
#include <unordered_map>

#include "veyd/crypto.hpp"
#include "veyd/irc/irc_config.hpp"

namespace veyd2::irc {

struct ClientBoxes {
    // Channels whose secret makes a box.
    std::unordered_map<std::string, SealingBox> channels;
    // Contacts whose public key makes a box with the own secret key.
    std::unordered_map<std::string, SealingBox> contacts;

    static ClientBoxes derive(const IrcConfig& config);

    const SealingBox* channel(const std::string& name) const;
    const SealingBox* contact(const std::string& name) const;
};

// Replaces a sealed target by the name of the joined channel, or else of the
// contact, whose box opens it; the message stays as it was when none does.
// True when a box opened it.
bool open_target(PrivMsgEvent& msg, const IrcConfig& config, const ClientBoxes& boxes);

}  // namespace veyd2::irc
