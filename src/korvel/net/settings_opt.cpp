// SettingsOpt: the network options of the command line and the [net] table.
#include "korvel/net/settings.hpp"
#include "korvel/util/cli_checks.hpp"
#include "korvel/util/toml_fields.hpp"

namespace korvel::net {
namespace {

using util::cli::ArgKind;
using namespace util::toml_reader;

constexpr std::string_view kVersion = "0.4.0";

std::vector<Url> parse_urls(const std::vector<std::string>& values) {
    std::vector<Url> urls;
    // Every value has passed the URL check of its option.
    for (const std::string& v : values) urls.push_back(Url::parse(v).value());
    return urls;
}

}  // namespace

util::cli::Command SettingsOpt::definition() {
    return add_options(util::cli::Command("SettingsOpt", "Defines the network settings", std::string(kVersion)));
}

util::cli::Command SettingsOpt::add_options(util::cli::Command command) {
    command.add({.name = "inbound",
                 .long_name = "accept",
                 .kind = ArgKind::Multi,
                 .help = "P2P accept addresses node listens to for inbound connections",
                 .check = util::cli::url_check()});
    command.add({.name = "outbound-connections",
                 .long_name = "slots",
                 .kind = ArgKind::Single,
                 .help = "Outbound connection slots number",
                 .check = util::cli::u32_check()});
    command.add({.name = "external-addr",
                 .long_name = "external-addr",
                 .kind = ArgKind::Multi,
                 .help = "P2P external addresses node advertises so other peers can reach us and connect to us, as long us inbound addresses are also configured",
                 .check = util::cli::url_check()});
    command.add({.name = "peers",
                 .long_name = "peers",
                 .kind = ArgKind::Multi,
                 .help = "Peer nodes to manually connect to",
                 .check = util::cli::url_check()});
    command.add({.name = "seeds",
                 .long_name = "seeds",
                 .kind = ArgKind::Multi,
                 .help = "Seed nodes to connect to for peers retrieval and/or advertising our own external address",
                 .check = util::cli::url_check()});
    command.add({.name = "outbound-transports",
                 .long_name = "transports",
                 .kind = ArgKind::Multi,
                 .help = "Prefered transports for outbound connections",
                 .check = {}});
    command.add({.name = "localnet",
                 .long_name = "localnet",
                 .kind = ArgKind::Flag,
                 .help = "Allow localnet hosts",
                 .check = {}});
    command.add({.name = "peer-discovery",
                 .long_name = "peer-discovery",
                 .kind = ArgKind::Flag,
                 .help = "Enable peer discovery",
                 .check = {}});
    command.add({.name = "channel-log",
                 .long_name = "channel-log",
                 .kind = ArgKind::Flag,
                 .help = "Enable channel logging",
                 .check = {}});
    return command;
}

SettingsOpt SettingsOpt::from_matches(const util::cli::Matches& matches) {
    SettingsOpt opt;
    opt.inbound = parse_urls(matches.values("inbound"));
    if (auto slots = matches.value("outbound-connections")) {
        opt.outbound_connections = util::cli::parse_u32(*slots).value();
    }
    opt.external_addr = parse_urls(matches.values("external-addr"));
    opt.peers = parse_urls(matches.values("peers"));
    opt.seeds = parse_urls(matches.values("seeds"));
    opt.outbound_transports = matches.values("outbound-transports");
    opt.localnet = matches.given("localnet");
    opt.peer_discovery = matches.given("peer-discovery");
    opt.channel_log = matches.given("channel-log");
    return opt;
}

Read<SettingsOpt> SettingsOpt::from_toml(const Value& table) {
    SettingsOpt opt;
    opt.peer_discovery = default_as_true();
    const Field fields[] = {
        urls_field("inbound", opt.inbound),
        u32_field("outbound_connections", opt.outbound_connections),
        urls_field("external_addr", opt.external_addr),
        urls_field("peers", opt.peers),
        urls_field("seeds", opt.seeds),
        u32_field("manual_attempt_limit", opt.manual_attempt_limit),
        u32_field("seed_query_timeout_seconds", opt.seed_query_timeout_seconds),
        u32_field("connect_timeout_seconds", opt.connect_timeout_seconds),
        u32_field("channel_handshake_seconds", opt.channel_handshake_seconds),
        u32_field("channel_heartbeat_seconds", opt.channel_heartbeat_seconds),
        u64_field("outbound_retry_seconds", opt.outbound_retry_seconds),
        string_field("node_id", opt.node_id),
        string_field("app_version", opt.app_version),
        strings_field("outbound_transports", opt.outbound_transports),
        bool_field("localnet", opt.localnet),
        bool_field("peer_discovery", opt.peer_discovery),
        bool_field("channel_log", opt.channel_log),
    };
    auto read = util::toml_reader::read_record(table, {.name = "SettingsOpt"}, fields);
    if (!read) return std::unexpected(std::move(read.error()));
    return opt;
}

SettingsOpt SettingsOpt::merge(const SettingsOpt& from_toml, const SettingsOpt& from_cli,
                               const util::cli::Matches& matches) {
    SettingsOpt out;
    auto pick = [&](std::string_view arg_name, auto member) {
        out.*member = matches.given(arg_name) ? from_cli.*member : from_toml.*member;
    };
    pick("inbound", &SettingsOpt::inbound);
    pick("outbound-connections", &SettingsOpt::outbound_connections);
    pick("external-addr", &SettingsOpt::external_addr);
    pick("peers", &SettingsOpt::peers);
    pick("seeds", &SettingsOpt::seeds);
    // No options carry these names: they always come from the TOML text.
    pick("manual-attempt-limit", &SettingsOpt::manual_attempt_limit);
    pick("seed-query-timeout-seconds", &SettingsOpt::seed_query_timeout_seconds);
    pick("connect-timeout-seconds", &SettingsOpt::connect_timeout_seconds);
    pick("channel-handshake-seconds", &SettingsOpt::channel_handshake_seconds);
    pick("channel-heartbeat-seconds", &SettingsOpt::channel_heartbeat_seconds);
    pick("outbound-retry-seconds", &SettingsOpt::outbound_retry_seconds);
    pick("node-id", &SettingsOpt::node_id);
    pick("app-version", &SettingsOpt::app_version);
    pick("outbound-transports", &SettingsOpt::outbound_transports);
    pick("localnet", &SettingsOpt::localnet);
    pick("peer-discovery", &SettingsOpt::peer_discovery);
    pick("channel-log", &SettingsOpt::channel_log);
    return out;
}

}  // namespace korvel::net
