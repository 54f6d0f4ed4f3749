// The network settings: SettingsOpt as the user gives them (the [net] table
// and the network command-line options, merged), and the immutable Settings
// the node works with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/url/url.hpp"
#include "korvel/util/cli_args.hpp"
#include "korvel/util/toml_reader.hpp"

namespace korvel::net {

// Every value may be left out. A copy is a deep copy.
struct SettingsOpt {
    std::vector<Url> inbound;
    std::optional<std::uint32_t> outbound_connections;
    std::vector<Url> external_addr;
    std::vector<Url> peers;
    std::vector<Url> seeds;
    std::optional<std::uint32_t> manual_attempt_limit;
    std::optional<std::uint32_t> seed_query_timeout_seconds;
    std::optional<std::uint32_t> connect_timeout_seconds;
    std::optional<std::uint32_t> channel_handshake_seconds;
    std::optional<std::uint32_t> channel_heartbeat_seconds;
    std::optional<std::uint64_t> outbound_retry_seconds;
    std::string node_id;
    std::optional<std::string> app_version;
    // Raw names; parsed only by Settings::from.
    std::vector<std::string> outbound_transports;
    bool localnet = false;
    bool peer_discovery = false;
    bool channel_log = false;

    // The network options as a command-line definition of their own.
    static util::cli::Command definition();
    // Adds the nine network options, leaving the command's name, description
    // and version as they are.
    static util::cli::Command add_options(util::cli::Command command);
    // The record as the command line alone gives it.
    static SettingsOpt from_matches(const util::cli::Matches& matches);
    // Reads the [net] table; keys it does not know are passed over, and an
    // absent peer_discovery is true.
    static util::toml_reader::Read<SettingsOpt> from_toml(const util::toml_reader::Value& table);
    // Field by field: the command line's value when its option was given,
    // else the TOML value. Lists are replaced whole, never joined.
    static SettingsOpt merge(const SettingsOpt& from_toml, const SettingsOpt& from_cli,
                             const util::cli::Matches& matches);

    bool operator==(const SettingsOpt&) const = default;
};

// Immutable once made; shared as SettingsPtr.
struct Settings {
    std::vector<Url> inbound;
    std::uint32_t outbound_connections = 0;
    std::vector<Url> external_addr;
    std::vector<Url> peers;
    std::vector<Url> seeds;
    std::uint32_t manual_attempt_limit = 0;
    std::uint32_t seed_query_timeout_seconds = 0;
    std::uint32_t connect_timeout_seconds = 0;
    std::uint32_t channel_handshake_seconds = 0;
    std::uint32_t channel_heartbeat_seconds = 0;
    std::uint64_t outbound_retry_seconds = 0;
    std::string node_id;
    std::optional<std::string> app_version;
    std::vector<TransportName> outbound_transports;
    bool localnet = false;
    bool peer_discovery = false;
    bool channel_log = false;

    // Fills in the defaults of unset numbers and parses the transport names;
    // fails with UnsupportedTransport for a name that names no transport.
    static Result<Settings> from(SettingsOpt opt);
};

using SettingsPtr = std::shared_ptr<const Settings>;

// Each name parsed in order; no names give tcp with the "tls" upgrade, then
// plain tcp.
Result<std::vector<TransportName>> get_outbound_transports(std::vector<std::string> names);

// The value of peer_discovery for an absent key of a present [net] table.
constexpr bool default_as_true() { return true; }

}  // namespace korvel::net
