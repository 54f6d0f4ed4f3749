// The per-connection IRC state: nick, password, the client's own channel and
// contact tables, its own secret key, capabilities and the registration flags.
// A plain value owned by one client; nothing it does reaches another client.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "korvel/error/error.hpp"
#include "veyd/config/settings.hpp"

namespace veyd2::irc {

struct IrcConfig {
    std::string nickname = "anon";
    // Empty when no password is configured.
    std::string password;
    std::optional<std::string> private_key;
    std::unordered_map<std::string, bool> capabilities;
    std::unordered_map<std::string, settings::ChannelInfo> channels;
    std::unordered_map<std::string, settings::ContactInfo> contacts;
    bool is_nick_init = false;
    bool is_user_init = false;
    bool is_registered = false;
    bool is_cap_end = true;
    bool is_pass_init = false;

    // Never fails; the result type leaves room for settings that could.
    static korvel::Result<IrcConfig> make(const Args& settings);
};

}  // namespace veyd2::irc
