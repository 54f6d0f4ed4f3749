/*
 * Copies the settings into one connection's own starting state.
 */
#include "veyd/irc/irc_config.hpp"

namespace veyd2::irc {

korvel::Result<IrcConfig> IrcConfig::make(const Args& settings) {
    IrcConfig config;
    config.password = settings.password.value_or("");
    config.private_key = settings.private_key;
    for (const auto& [name, info] : settings.channels) config.channels.emplace(name, info);
    // try_emplace leaves a channel copied above as it is, so autojoin adds default entries only
    // for names without settings.
    for (const auto& name : settings.autojoin) config.channels.try_emplace(name);
    for (const auto& [name, info] : settings.contacts) config.contacts.emplace(name, info);
    config.capabilities.emplace("no-history", false);
    return config;
}

}  // namespace veyd2::irc
