#include "veyd/config/settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/settings_cases.hpp"

namespace veyd2 {
namespace {

using veyd_test::expected_fields;
using veyd_test::FieldTexts;
using veyd_test::SettingsCase;

std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }

std::string list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
    return out;
}

// The fields Args owns (net is the network settings' own subject, but its
// discovery switch shows whether a net table was read).
std::map<std::string, std::string> describe(const Args& a) {
    return {
        {"config", opt(a.config)},
        {"rpc_listen", a.rpc_listen.str()},
        {"irc_listen", a.irc_listen.str()},
        {"irc_tls_cert", opt(a.irc_tls_cert)},
        {"irc_tls_secret", opt(a.irc_tls_secret)},
        {"gen_keypair", a.gen_keypair ? "true" : "false"},
        {"output", opt(a.output)},
        {"autojoin", list(a.autojoin)},
        {"password", opt(a.password)},
        {"channels", std::to_string(a.channels.size())},
        {"contacts", std::to_string(a.contacts.size())},
        {"private_key", opt(a.private_key)},
        {"net.peer_discovery", a.net.peer_discovery ? "true" : "false"},
        {"net.peers", std::to_string(a.net.peers.size())},
        {"verbose", std::to_string(a.verbose)},
    };
}

const std::map<std::string, std::string> kDefaults = {
    {"config", "none"},
    {"rpc_listen", "tcp://127.0.0.1:25550"},
    {"irc_listen", "tcp://127.0.0.1:6667"},
    {"irc_tls_cert", "none"},
    {"irc_tls_secret", "none"},
    {"gen_keypair", "false"},
    {"output", "none"},
    {"autojoin", ""},
    {"password", "none"},
    {"channels", "0"},
    {"contacts", "0"},
    {"private_key", "none"},
    {"net.peer_discovery", "false"},
    {"net.peers", "0"},
    {"verbose", "0"},
};

std::map<std::string, std::string> load(std::string_view text, const std::vector<std::string>& args) {
    auto loaded = Args::load(text, args);
    if (!loaded) return {{"error", loaded.error().display()}};
    return describe(*loaded);
}

TEST(Args, CommandLineBeatsTomlBeatsDefault) {
    const SettingsCase cases[] = {
        {"nothing", "", {}, {}},
        {"toml values",
         "config = \"c.toml\"\nrpc_listen = \"tcp://0.0.0.0:1\"\nirc_listen = \"tls://0.0.0.0:6697\"\n"
         "irc_tls_cert = \"cert.pem\"\nirc_tls_secret = \"key.pem\"\ngen_keypair = true\n"
         "output = \"out.json\"\nautojoin = [\"#memes\"]\npassword = \"pw\"\nprivate_key = \"pk\"\n"
         "verbose = 2\n",
         {},
         {{"config", "\"c.toml\""},
          {"rpc_listen", "tcp://0.0.0.0:1"},
          {"irc_listen", "tls://0.0.0.0:6697"},
          {"irc_tls_cert", "\"cert.pem\""},
          {"irc_tls_secret", "\"key.pem\""},
          {"gen_keypair", "true"},
          {"output", "\"out.json\""},
          {"autojoin", "#memes"},
          {"password", "\"pw\""},
          {"private_key", "\"pk\""},
          {"verbose", "2"}}},
        {"command-line values",
         "",
         {"--config", "x.toml", "--rpc", "tcp://h:1", "--irc", "tcp://h:2", "--gen-keypair", "-o", "o",
          "--password", "p", "cert", "key"},
         {{"config", "\"x.toml\""},
          {"rpc_listen", "tcp://h:1"},
          {"irc_listen", "tcp://h:2"},
          {"gen_keypair", "true"},
          {"output", "\"o\""},
          {"password", "\"p\""},
          {"irc_tls_cert", "\"cert\""},
          {"irc_tls_secret", "\"key\""}}},
        {"one positional is the certificate", "", {"cert"}, {{"irc_tls_cert", "\"cert\""}}},
        {"autojoin in one occurrence replaces", "autojoin = [\"#memes\"]\n", {"--autojoin", "#dev", "#math"},
         {{"autojoin", "#dev #math"}}},
        {"autojoin in two occurrences", "autojoin = [\"#memes\"]\n",
         {"--autojoin", "#dev", "--autojoin", "#math"}, {{"autojoin", "#dev #math"}}},
        {"autojoin takes a following positional", "", {"--autojoin", "#dev", "cert.pem"},
         {{"autojoin", "#dev cert.pem"}}},
        {"one -v replaces the toml count", "verbose = 2\n", {"-v"}, {{"verbose", "1"}}},
        {"bundled -v", "", {"-vvv"}, {{"verbose", "3"}}},
        {"-v saturates", "", {"-" + std::string(300, 'v')}, {{"verbose", "255"}}},
        {"explicit default is an occurrence", "rpc_listen = \"tcp://0.0.0.0:1\"\n",
         {"--rpc", "tcp://127.0.0.1:25550"}, {}},
        {"toml gen_keypair without the flag", "gen_keypair = true\n", {}, {{"gen_keypair", "true"}}},
        {"flag cannot switch off", "gen_keypair = true\n", {"--gen-keypair"}, {{"gen_keypair", "true"}}},
        {"empty net table turns discovery on", "[net]\n", {}, {{"net.peer_discovery", "true"}}},
        {"no net table keeps the command line's net", "", {"--peers", "tcp://a:1"}, {{"net.peers", "1"}}},
        {"net merge", "[net]\npeers = [\"tcp://a:1\", \"tcp://b:1\"]\n", {},
         {{"net.peer_discovery", "true"}, {"net.peers", "2"}}},
        {"private_key under net is not top level", "[net]\nprivate_key = \"pk\"\n", {},
         {{"net.peer_discovery", "true"}}},
        {"unknown keys and tables are passed over", "privatekey = 1\n[chanels.\"#x\"]\ntopic = 5\n", {}, {}},
        {"tables", "[channels.\"#a\"]\n[contacts.bob]\n", {}, {{"channels", "1"}, {"contacts", "1"}}},
        {"duplicate top-level key", "verbose = 1\nverbose = 2\n", {},
         {{"error", "duplicate field `verbose` at line 2 column 11"}}},
        {"verbose too large", "verbose = 256\n", {},
         {{"error", "invalid value: integer `256`, expected an integer from 0 to 255 for key `verbose` at line 1 column 11"}}},
        {"verbose negative", "verbose = -1\n", {},
         {{"error", "invalid value: integer `-1`, expected an integer from 0 to 255 for key `verbose` at line 1 column 11"}}},
        {"toml url without a scheme", "rpc_listen = \"127.0.0.1:25550\"\n", {},
         {{"error", "relative URL without a base for key `rpc_listen` at line 1 column 14"}}},
        {"wrong type", "autojoin = \"#dev\"\n", {},
         {{"error", "invalid type: string \"#dev\", expected an array for key `autojoin` at line 1 column 12"}}},
        {"a bad value fails even when the command line gives the key", "password = 1\n", {"--password", "p"},
         {{"error", "invalid type: integer `1`, expected a string for key `password` at line 1 column 12"}}},
        {"not toml", "= 1\n", {}, {{"error", ""}}},
    };
    for (const SettingsCase& c : cases) {
        const FieldTexts expected = expected_fields(kDefaults, c.changed);
        auto got = load(c.text, c.args);
        if (expected.contains("error") && expected.at("error").empty() && got.contains("error")) {
            got["error"] = "";  // a syntax error; its wording is the parser's
        }
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(Args, TomlErrorsAreTomlDeserializeErrors) {
    auto loaded = Args::load("verbose = true\n", {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().tag(), korvel::ErrorTag::TomlDeserializeError);
}

TEST(Args, AbsentKeysComeFromTheFallback) {
    const std::vector<std::string> args = {"--password", "cli", "-vv"};
    const Args fallback = Args::defaults(args);
    const Args read = Args::from_toml("autojoin = [\"#x\"]\n", fallback).value();
    EXPECT_EQ(read.password, "cli");
    EXPECT_EQ(read.verbose, 2);
    EXPECT_EQ(read.autojoin, std::vector<std::string>{"#x"});
}

TEST(Args, DefinitionNamesTheProgram) {
    const auto command = Args::definition();
    EXPECT_EQ(command.name(), "veyd");
    EXPECT_EQ(command.description(), "veyd cli");
    EXPECT_EQ(command.version(), "0.4.0");
    std::vector<std::string> names;
    for (const auto& arg : command.args()) names.push_back(arg.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "config", "rpc-listen", "irc-listen", "irc-tls-cert", "irc-tls-secret",
                         "gen-keypair", "output", "autojoin", "password", "inbound",
                         "outbound-connections", "external-addr", "peers", "seeds",
                         "outbound-transports", "localnet", "peer-discovery", "channel-log", "verbose"}));
}

}  // namespace
}  // namespace veyd2
