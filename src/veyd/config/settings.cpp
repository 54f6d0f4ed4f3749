/*
 * Builds the daemon's settings record from the command line and the TOML text. definition lists
 * the options, from_matches turns parsed arguments into a record, and from_toml lays the text's
 * keys over such a record. load runs these in turn and then chooses per member, asking the matches
 * whether an option was really typed, because the record alone cannot tell a typed value from a
 * default.
 */
#include "veyd/config/settings.hpp"

#include <algorithm>
#include <limits>

#include "korvel/util/cli_checks.hpp"
#include "korvel/util/toml_fields.hpp"

namespace veyd2 {
namespace {

using korvel::util::cli::ArgKind;
namespace toml_reader = korvel::util::toml_reader;

// Both defaults are loopback addresses, so other machines cannot connect until a different listen
// URL is configured.
constexpr std::string_view kDefaultRpcListen = "tcp://127.0.0.1:25550";
constexpr std::string_view kDefaultIrcListen = "tcp://127.0.0.1:6667";

// Both URL arguments always have a value that passed the URL check.
korvel::Url checked_url(const korvel::util::cli::Matches& matches, std::string_view name) {
    // Either value() throws when its precondition is broken, so only options with both a default
    // and a URL check may be read through here.
    return korvel::Url::parse(matches.value(name).value()).value();
}

}  // namespace

// The names given here are the keys that from_matches and load look up, so a rename has to be made
// in all three. They use hyphens where the TOML keys use underscores, as in rpc-listen and
// rpc_listen.
korvel::util::cli::Command Args::definition() {
    korvel::util::cli::Command command("veyd", "veyd cli", std::string(kVersion));
    command.add({.name = "config",
                 .long_name = "config",
                 .kind = ArgKind::Single,
                 .help = "Sets a custom config file"});
    // The default and the check together are what checked_url depends on; the same holds for
    // irc-listen.
    command.add({.name = "rpc-listen",
                 .long_name = "rpc",
                 .kind = ArgKind::Single,
                 .help = "JSON-RPC listen URL",
                 .default_value = std::string(kDefaultRpcListen),
                 .check = korvel::util::cli::url_check()});
    command.add({.name = "irc-listen",
                 .long_name = "irc",
                 .kind = ArgKind::Single,
                 .help = "IRC listen URL",
                 .default_value = std::string(kDefaultIrcListen),
                 .check = korvel::util::cli::url_check()});
    command.add({.name = "irc-tls-cert",
                 .kind = ArgKind::Positional,
                 .help = "Optional TLS certificate file path if `irc_listen` uses TLS"});
    command.add({.name = "irc-tls-secret",
                 .kind = ArgKind::Positional,
                 .help = "Optional TLS certificate key file path if `irc_listen` uses TLS"});
    command.add({.name = "gen-keypair",
                 .long_name = "gen-keypair",
                 .kind = ArgKind::Flag,
                 .help = "Generate a new NaCl keypair and exit"});
    command.add({.name = "output",
                 .short_name = 'o',
                 .kind = ArgKind::Single,
                 .help = "Path to save keypair in"});
    command.add({.name = "autojoin",
                 .long_name = "autojoin",
                 .kind = ArgKind::Multi,
                 .help = "Autojoin channels"});
    command.add({.name = "password",
                 .long_name = "password",
                 .kind = ArgKind::Single,
                 .help = "Password"});
    // The network settings add their options to this same command, so that
    // SettingsOpt::from_matches and SettingsOpt::merge can later read them from the same matches.
    command = korvel::net::SettingsOpt::add_options(std::move(command));
    command.add({.name = "verbose",
                 .short_name = 'v',
                 .kind = ArgKind::Count,
                 .help = "Increase verbosity"});
    return command;
}

// No option defined here sets channels, contacts or private_key, so they start empty and get their
// values from the TOML text.
Args Args::from_matches(const korvel::util::cli::Matches& matches) {
    // Clamped before the narrowing cast below, which would otherwise turn 256 repetitions into 0.
    const std::size_t verbose =
        std::min<std::size_t>(matches.count("verbose"), std::numeric_limits<std::uint8_t>::max());
    return Args{
        .config = matches.value("config"),
        .rpc_listen = checked_url(matches, "rpc-listen"),
        .irc_listen = checked_url(matches, "irc-listen"),
        .irc_tls_cert = matches.value("irc-tls-cert"),
        .irc_tls_secret = matches.value("irc-tls-secret"),
        .gen_keypair = matches.given("gen-keypair"),
        .output = matches.value("output"),
        .autojoin = matches.values("autojoin"),
        .password = matches.value("password"),
        .channels = {},
        .contacts = {},
        .private_key = std::nullopt,
        .net = korvel::net::SettingsOpt::from_matches(matches),
        .verbose = static_cast<std::uint8_t>(verbose),
    };
}

Args Args::defaults(std::span<const std::string> args) {
    return from_matches(korvel::util::cli::parse_or_exit(definition(), args));
}

korvel::Result<Args> Args::from_toml(std::string_view text, const Args& fallback) {
    auto document = toml_reader::Document::parse(text);
    if (!document) return korvel::fail(document.error().to_error());
    // Starting from a copy is what gives absent keys their fallback value. When a later key fails,
    // the partly filled copy is dropped and the caller gets only the error.
    Args out = fallback;
    // The entries write straight into members of out, so out must stay alive and in place until
    // read_record has returned.
    const toml_reader::Field fields[] = {
        toml_reader::string_field("config", out.config),
        toml_reader::url_field("rpc_listen", out.rpc_listen),
        toml_reader::url_field("irc_listen", out.irc_listen),
        toml_reader::string_field("irc_tls_cert", out.irc_tls_cert),
        toml_reader::string_field("irc_tls_secret", out.irc_tls_secret),
        toml_reader::bool_field("gen_keypair", out.gen_keypair),
        toml_reader::string_field("output", out.output),
        toml_reader::strings_field("autojoin", out.autojoin),
        toml_reader::string_field("password", out.password),
        {"channels",
         [&out](const toml_reader::Value& v) -> toml_reader::Read<void> {
             auto channels = settings::channels_from_toml(v);
             if (!channels) return std::unexpected(std::move(channels.error()));
             // The table replaces the fallback's channels as a whole; the two maps are not merged
             // by name. Contacts below work the same way.
             out.channels = std::move(*channels);
             return {};
         }},
        {"contacts",
         [&out](const toml_reader::Value& v) -> toml_reader::Read<void> {
             auto contacts = settings::contacts_from_toml(v);
             if (!contacts) return std::unexpected(std::move(contacts.error()));
             out.contacts = std::move(*contacts);
             return {};
         }},
        toml_reader::string_field("private_key", out.private_key),
        {"net",
         [&out](const toml_reader::Value& v) -> toml_reader::Read<void> {
             auto net = korvel::net::SettingsOpt::from_toml(v);
             if (!net) return std::unexpected(std::move(net.error()));
             out.net = std::move(*net);
             return {};
         }},
        toml_reader::u8_field("verbose", out.verbose),
    };
    auto read = toml_reader::read_record(document->root(), {.name = "Args"}, fields);
    if (!read) return korvel::fail(read.error().to_error());
    return out;
}

// The arguments are parsed before the text, so help or a command-line error ends the process even
// when the TOML is malformed.
korvel::Result<Args> Args::load(std::string_view text, std::span<const std::string> args) {
    const auto matches = korvel::util::cli::parse_or_exit(definition(), args);
    const Args cli = from_matches(matches);
    // With the command-line record as fallback, the built-in defaults reach the keys that the text
    // leaves out.
    auto toml = from_toml(text, cli);
    if (!toml) return toml;
    auto pick = [&](std::string_view arg_name, auto member) {
        return matches.given(arg_name) ? cli.*member : toml.value().*member;
    };
    // pick returns copies, so toml stays intact for the members read after it. The three members
    // without an option are moved out of toml directly, and net goes through its own merge because
    // its options are looked up one by one in the matches, not as a single argument.
    return Args{
        .config = pick("config", &Args::config),
        .rpc_listen = pick("rpc-listen", &Args::rpc_listen),
        .irc_listen = pick("irc-listen", &Args::irc_listen),
        .irc_tls_cert = pick("irc-tls-cert", &Args::irc_tls_cert),
        .irc_tls_secret = pick("irc-tls-secret", &Args::irc_tls_secret),
        .gen_keypair = pick("gen-keypair", &Args::gen_keypair),
        .output = pick("output", &Args::output),
        .autojoin = pick("autojoin", &Args::autojoin),
        .password = pick("password", &Args::password),
        .channels = std::move(toml->channels),
        .contacts = std::move(toml->contacts),
        .private_key = std::move(toml->private_key),
        .net = korvel::net::SettingsOpt::merge(toml->net, cli.net, matches),
        .verbose = pick("verbose", &Args::verbose),
    };
}

}  // namespace veyd2
