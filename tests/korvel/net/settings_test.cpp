/*
 * Checks how the network settings are built from a TOML text and command-line options, and how bad
 * input is refused. For the merge table, settle runs the full path from parsing to Settings and
 * turns the outcome into a map of texts, either the fields or a single error. Each case then lists
 * only what differs from kDefaults, while the whole map is compared. The other tests call the
 * option parser, the option group and the transport lookup directly.
 */
#include "korvel/net/settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/settings_cases.hpp"

namespace korvel::net {
namespace {

using veyd_test::expected_fields;
using veyd_test::FieldTexts;
using veyd_test::SettingsCase;
using util::toml_reader::Document;

std::string join(const std::vector<Url>& urls) {
    std::string out;
    for (const Url& u : urls) out += (out.empty() ? "" : " ") + u.str();
    return out;
}

// Every field of the settings as text, by name.
std::map<std::string, std::string> describe(const Settings& s) {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return {
        {"inbound", join(s.inbound)},
        {"outbound_connections", std::to_string(s.outbound_connections)},
        {"external_addr", join(s.external_addr)},
        {"peers", join(s.peers)},
        {"seeds", join(s.seeds)},
        {"manual_attempt_limit", std::to_string(s.manual_attempt_limit)},
        {"seed_query_timeout_seconds", std::to_string(s.seed_query_timeout_seconds)},
        {"connect_timeout_seconds", std::to_string(s.connect_timeout_seconds)},
        {"channel_handshake_seconds", std::to_string(s.channel_handshake_seconds)},
        {"channel_heartbeat_seconds", std::to_string(s.channel_heartbeat_seconds)},
        {"outbound_retry_seconds", std::to_string(s.outbound_retry_seconds)},
        {"node_id", s.node_id},
        {"app_version", s.app_version.value_or("(unset)")},
        {"outbound_transports", debug(s.outbound_transports)},
        {"localnet", flag(s.localnet)},
        {"peer_discovery", flag(s.peer_discovery)},
        {"channel_log", flag(s.channel_log)},
    };
}

// No [net] table and no options.
const std::map<std::string, std::string> kDefaults = {
    {"inbound", ""},
    {"outbound_connections", "0"},
    {"external_addr", ""},
    {"peers", ""},
    {"seeds", ""},
    {"manual_attempt_limit", "0"},
    {"seed_query_timeout_seconds", "8"},
    {"connect_timeout_seconds", "10"},
    {"channel_handshake_seconds", "4"},
    {"channel_heartbeat_seconds", "10"},
    {"outbound_retry_seconds", "1200"},
    {"node_id", ""},
    {"app_version", "(unset)"},
    {"outbound_transports", "[Tcp(Some(\"tls\")), Tcp(None)]"},
    {"localnet", "false"},
    {"peer_discovery", "false"},
    {"channel_log", "false"},
};

// Parses the options and the text and settles them the way the daemon
// settings do: a text without a net table contributes the command line's own
// record. Returns the description, or the failure's display as "error".
std::map<std::string, std::string> settle(std::string_view text, const std::vector<std::string>& args) {
    // Each stage returns at its first failure, so a bad option is reported before the text is even
    // parsed, and a bad table before the transports are looked up in Settings::from.
    auto matches = util::cli::parse(SettingsOpt::definition(), args);
    if (!matches) return {{"error", matches.error().text}};
    const SettingsOpt cli = SettingsOpt::from_matches(*matches);
    auto doc = Document::parse(text);
    if (!doc) return {{"error", doc.error().display()}};
    // Stays in place when the text has no net table, so the merge gets the same record on both
    // sides. That matters for peer_discovery: without a table it stays false, but a table that
    // leaves the key out makes it true.
    SettingsOpt toml = cli;
    const auto entries = doc->root().entries("a map").value();
    for (const auto& [key, value] : entries) {
        // Other top-level keys are passed over without an error, as the text may hold tables that
        // are not about the network.
        if (key != "net") continue;
        auto read = SettingsOpt::from_toml(value);
        if (!read) return {{"error", read.error().display()}};
        toml = *read;
    }
    // The command line wins over the table: with outbound_connections = 8 and --slots +5 the
    // result is 5, and a list given as options replaces the table's list instead of adding to it.
    // A flag can only switch on, so --peer-discovery beats a false in the table, and leaving a
    // flag out keeps the table's true.
    auto settings = Settings::from(SettingsOpt::merge(toml, cli, *matches));
    if (!settings) return {{"error", settings.error().display()}};
    return describe(*settings);
}

// The integer cases sit on the limits: 4294967295 is the largest value a 32-bit field takes and
// 4294967296 is refused, while the retry pause goes up to 9223372036854775807. Transport names are
// matched by case, so "TCP" fails where "tcp" passes.
TEST(NetSettings, MergesTheTableWithTheOptions) {
    const SettingsCase cases[] = {
        {"no net table", "", {}, {}},
        {"empty net table", "[net]\n", {}, {{"peer_discovery", "true"}}},
        {"flag only switches on", "[net]\npeer_discovery = false\n", {"--peer-discovery"},
         {{"peer_discovery", "true"}}},
        {"absent flag keeps the table", "[net]\nlocalnet = true\nchannel_log = true\n", {},
         {{"localnet", "true"}, {"channel_log", "true"}, {"peer_discovery", "true"}}},
        {"flags without a table", "", {"--localnet", "--channel-log", "--peer-discovery"},
         {{"localnet", "true"}, {"channel_log", "true"}, {"peer_discovery", "true"}}},
        {"command-line list replaces", "[net]\npeers = [\"tcp://a:1\"]\n",
         {"--peers", "tcp://b:2", "--peers", "tcp://c:3"},
         {{"peers", "tcp://b:2 tcp://c:3"}, {"peer_discovery", "true"}}},
        {"table list stays", "[net]\npeers = [\"tcp://a:1\", \"tls://z:9\"]\n", {},
         {{"peers", "tcp://a:1 tls://z:9"}, {"peer_discovery", "true"}}},
        {"several values per occurrence", "", {"--accept", "tcp://a:1", "tls://b:2"},
         {{"inbound", "tcp://a:1 tls://b:2"}}},
        {"every list option", "",
         {"--external-addr", "tcp://e:1", "--seeds", "tls://s:2", "--transports", "tor", "tcp"},
         {{"external_addr", "tcp://e:1"},
          {"seeds", "tls://s:2"},
          {"outbound_transports", "[Tor(None), Tcp(None)]"}}},
        {"slots from the command line beat the table", "[net]\noutbound_connections = 8\n",
         {"--slots", "+5"}, {{"outbound_connections", "5"}, {"peer_discovery", "true"}}},
        {"zero slots", "[net]\noutbound_connections = 0\n", {}, {{"peer_discovery", "true"}}},
        {"options without a command-line form",
         "[net]\nmanual_attempt_limit = 3\nseed_query_timeout_seconds = 0\nconnect_timeout_seconds = 1\n"
         "channel_handshake_seconds = 2\nchannel_heartbeat_seconds = 4294967295\n"
         "outbound_retry_seconds = 9223372036854775807\nnode_id = \"n1\"\napp_version = \"9.9\"\n",
         {},
         {{"manual_attempt_limit", "3"},
          {"seed_query_timeout_seconds", "0"},
          {"connect_timeout_seconds", "1"},
          {"channel_handshake_seconds", "2"},
          {"channel_heartbeat_seconds", "4294967295"},
          {"outbound_retry_seconds", "9223372036854775807"},
          {"node_id", "n1"},
          {"app_version", "9.9"},
          {"peer_discovery", "true"}}},
        {"empty transports take the defaults", "[net]\noutbound_transports = []\n", {},
         {{"peer_discovery", "true"}}},
        {"one transport, no defaults", "[net]\noutbound_transports = [\"tor\"]\n", {},
         {{"outbound_transports", "[Tor(None)]"}, {"peer_discovery", "true"}}},
        {"unknown key skipped", "[net]\nslots = \"x\"\n[net.nested]\n", {}, {{"peer_discovery", "true"}}},
        {"bad transport", "[net]\noutbound_transports = [\"tcp\", \"TCP\"]\n", {},
         {{"error", "Unsupported network transport: TCP"}}},
        {"bad transport from the command line", "", {"--transports", "tls", "bogus"},
         {{"error", "Unsupported network transport: bogus"}}},
        {"negative integer", "[net]\noutbound_connections = -1\n", {},
         {{"error",
           "invalid value: integer `-1`, expected an integer from 0 to 4294967295 for key "
           "`net.outbound_connections` at line 2 column 24"}}},
        {"integer too large", "[net]\nconnect_timeout_seconds = 4294967296\n", {},
         {{"error",
           "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 for key "
           "`net.connect_timeout_seconds` at line 2 column 27"}}},
        {"negative retry", "[net]\noutbound_retry_seconds = -5\n", {},
         {{"error",
           "invalid value: integer `-5`, expected a non-negative integer for key "
           "`net.outbound_retry_seconds` at line 2 column 26"}}},
        {"duplicate key", "[net]\nseeds = []\nseeds = []\n", {},
         {{"error", "duplicate field `seeds` at line 3 column 9"}}},
        {"url without a scheme", "[net]\ninbound = [\"127.0.0.1:8000\"]\n", {},
         {{"error", "relative URL without a base for key `net.inbound` at line 2 column 12"}}},
        {"net not a table", "net = 1\n", {},
         {{"error", "invalid type: integer `1`, expected struct SettingsOpt for key `net` at line 1 column 7"}}},
    };
    for (const SettingsCase& c : cases) {
        // Starts from the defaults and applies the changes of the case, so a field that changes
        // without being listed fails too. For an error case the result has to be the error entry
        // alone, because settle returns no fields then.
        const FieldTexts expected = expected_fields(kDefaults, c.changed);
        EXPECT_EQ(settle(c.text, c.args), expected) << c.name;
    }
}

// These values fail in the option parser itself, before any merge. Transport names are not among
// them, since those are only looked up when the settings are built.
TEST(NetSettings, TheParserRefusesBadOptionValues) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Repeating is refused for --slots and for flags, while the list options may be repeated, as
    // the --peers case of the merge test shows. One bad value spoils a list even when a good one
    // comes before it. Where only the option's name is given, the rest of the message is left
    // open.
    const Case cases[] = {
        {{"--slots", "-1"}, "--slots: invalid digit found in string"},
        {{"--slots", "4294967296"}, "--slots: number too large to fit in target type"},
        {{"--slots", ""}, "--slots: cannot parse integer from empty string"},
        {{"--slots", "1", "--slots", "2"}, "--slots"},
        {{"--localnet", "--localnet"}, "--localnet"},
        {{"--accept", "127.0.0.1:8000"}, "--accept: relative URL without a base"},
        {{"--peers", "tcp://a:1", "10.0.0.2:2"}, "--peers: relative URL without a base"},
        {{"--accept"}, "--accept"},
    };
    for (const Case& c : cases) {
        auto parsed = util::cli::parse(SettingsOpt::definition(), c.args);
        // The cases have no names, so the arguments are printed to tell which one failed. It must
        // stop here, because there is no error to read after a successful parse.
        ASSERT_FALSE(parsed) << testing::PrintToString(c.args);
        EXPECT_EQ(parsed.error().status, 1);
        // Searches for a part of the text, so whatever the parser writes around the message is not
        // pinned.
        EXPECT_NE(parsed.error().text.find(c.message), std::string::npos) << parsed.error().text;
    }
}

TEST(NetSettings, TheGroupDescribesItselfAndKeepsAnotherCommandsIdentity) {
    // The same options are used in two ways: definition() makes a command with its own description
    // and version, while add_options() puts them on a command that exists already and must leave
    // that one's name, description and version alone.
    const auto group = SettingsOpt::definition();
    EXPECT_EQ(group.description(), "Defines the network settings");
    EXPECT_EQ(group.version(), "0.4.0");
    const auto daemon = SettingsOpt::add_options(util::cli::Command("d", "daemon", "1.0"));
    EXPECT_EQ(daemon.name(), "d");
    EXPECT_EQ(daemon.description(), "daemon");
    EXPECT_EQ(daemon.version(), "1.0");
    std::vector<std::string> names;
    // Pairs the name an option is stored under with the one typed on the command line. They differ
    // for three of them, such as outbound-connections, which is typed as --slots. The order is
    // compared as well.
    for (const auto& arg : daemon.args()) names.push_back(arg.name + "=" + arg.long_name);
    // The extra parentheses are needed: without them the macro would take the commas inside the
    // braces as separators between its own arguments.
    EXPECT_EQ(names, (std::vector<std::string>{"inbound=accept", "outbound-connections=slots",
                                               "external-addr=external-addr", "peers=peers",
                                               "seeds=seeds", "outbound-transports=transports",
                                               "localnet=localnet", "peer-discovery=peer-discovery",
                                               "channel-log=channel-log"}));
}

TEST(NetSettings, DefaultTransportsAndAbsentDiscovery) {
    // No names at all give the default pair, TCP with TLS first and plain TCP second, the same
    // text as in kDefaults.
    EXPECT_EQ(debug(get_outbound_transports({}).value()), "[Tcp(Some(\"tls\")), Tcp(None)]");
    // Given names replace the defaults and keep their order. "tcp+tls" becomes Tcp with an inner
    // "tls", while a bare name such as "nym" has None there.
    EXPECT_EQ(debug(get_outbound_transports({"tcp+tls", "nym", "unix"}).value()),
              "[Tcp(Some(\"tls\")), Nym(None), Unix]");
    // One unsupported name fails the whole call; the valid "tcp" before it is not returned as a
    // partial list.
    EXPECT_EQ(get_outbound_transports({"tcp", ""}).error(), Error(ErrorTag::UnsupportedTransport, std::string()));
    EXPECT_TRUE(default_as_true());
}

}  // namespace
}  // namespace korvel::net
