// Per-channel and per-contact settings: the `channels` and `contacts`
// tables of the configuration file.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvel/util/toml_reader.hpp"

namespace veyd2::settings {

// Nothing is validated when read: secret is checked when a box is made from it.
struct ChannelInfo {
    std::optional<std::string> topic;
    // Base58 X25519 secret key shared by the channel's members.
    std::optional<std::string> secret;
    bool joined = false;
    // Nicks seen in the channel.
    std::vector<std::string> names;

    // A table of the keys above, or an array [topic, secret, joined?, names?].
    static korvel::util::toml_reader::Read<ChannelInfo> from_toml(
        const korvel::util::toml_reader::Value& value);

    bool operator==(const ChannelInfo&) const = default;
};

struct ContactInfo {
    // Base58 X25519 public key of the contact.
    std::optional<std::string> pubkey;

    // A table with `pubkey`, or an array of exactly that one value.
    static korvel::util::toml_reader::Read<ContactInfo> from_toml(
        const korvel::util::toml_reader::Value& value);

    bool operator==(const ContactInfo&) const = default;
};

// Keyed by channel or contact name; iteration order means nothing.
using ChannelMap = std::unordered_map<std::string, ChannelInfo>;
using ContactMap = std::unordered_map<std::string, ContactInfo>;

// A table of records, one entry per name; anything else fails ("a map").
korvel::util::toml_reader::Read<ChannelMap> channels_from_toml(
    const korvel::util::toml_reader::Value& value);
korvel::util::toml_reader::Read<ContactMap> contacts_from_toml(
    const korvel::util::toml_reader::Value& value);

}  // namespace veyd2::settings
