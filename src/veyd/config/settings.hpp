// The daemon settings: the command line and the configuration text merged
// into one record (an option given on the command line wins, else the TOML
// key, else the built-in default).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/url/url.hpp"
#include "korvel/util/cli_args.hpp"
#include "veyd/config/settings_tables.hpp"

namespace veyd2 {

// The daemon's version: what --version shows and what the node announces.
inline constexpr std::string_view kVersion = "0.4.0";

struct Args {
    // Unexpanded path of the configuration file.
    std::optional<std::string> config;
    korvel::Url rpc_listen;
    korvel::Url irc_listen;
    std::optional<std::string> irc_tls_cert;
    std::optional<std::string> irc_tls_secret;
    bool gen_keypair = false;
    std::optional<std::string> output;
    std::vector<std::string> autojoin;
    std::optional<std::string> password;
    settings::ChannelMap channels;
    settings::ContactMap contacts;
    // Base58 X25519 secret key for direct messages; TOML only.
    std::optional<std::string> private_key;
    korvel::net::SettingsOpt net;
    // Number of -v, saturating at 255.
    std::uint8_t verbose = 0;

    // The command line of veyd.
    static korvel::util::cli::Command definition();
    // What the parsed command line alone gives.
    static Args from_matches(const korvel::util::cli::Matches& matches);
    // Parses `args` (without the program name), ending the process on help,
    // version or a command-line error, and returns from_matches of it.
    static Args defaults(std::span<const std::string> args);
    // The TOML text's record; every absent key takes the value of `fallback`.
    // Fails with TomlDeserializeError.
    static korvel::Result<Args> from_toml(std::string_view text, const Args& fallback);
    // Parses `args` (ending the process on help, version or a command-line
    // error) and merges them with the TOML text.
    static korvel::Result<Args> load(std::string_view text, std::span<const std::string> args);
};

}  // namespace veyd2
