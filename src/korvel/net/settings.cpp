#include "korvel/net/settings.hpp"

#include "korvel/net/constants.hpp"

namespace korvel::net {

Result<std::vector<TransportName>> get_outbound_transports(std::vector<std::string> names) {
    std::vector<TransportName> transports;
    for (const std::string& name : names) {
        auto transport = TransportName::try_from(name);
        if (!transport) return fail(std::move(transport.error()));
        transports.push_back(std::move(*transport));
    }
    if (transports.empty()) {
        transports.push_back(TransportName::tcp("tls"));
        transports.push_back(TransportName::tcp());
    }
    return transports;
}

Result<Settings> Settings::from(SettingsOpt opt) {
    auto transports = get_outbound_transports(std::move(opt.outbound_transports));
    if (!transports) return fail(std::move(transports.error()));
    return Settings{
        .inbound = std::move(opt.inbound),
        .outbound_connections = opt.outbound_connections.value_or(kDefaultOutboundConnections),
        .external_addr = std::move(opt.external_addr),
        .peers = std::move(opt.peers),
        .seeds = std::move(opt.seeds),
        .manual_attempt_limit = opt.manual_attempt_limit.value_or(kDefaultManualAttemptLimit),
        .seed_query_timeout_seconds =
            opt.seed_query_timeout_seconds.value_or(kDefaultSeedQueryTimeoutSeconds),
        .connect_timeout_seconds = opt.connect_timeout_seconds.value_or(kDefaultConnectTimeoutSeconds),
        .channel_handshake_seconds =
            opt.channel_handshake_seconds.value_or(kDefaultChannelHandshakeSeconds),
        .channel_heartbeat_seconds =
            opt.channel_heartbeat_seconds.value_or(kDefaultChannelHeartbeatSeconds),
        .outbound_retry_seconds = opt.outbound_retry_seconds.value_or(kDefaultOutboundRetrySeconds),
        .node_id = std::move(opt.node_id),
        .app_version = std::move(opt.app_version),
        .outbound_transports = std::move(*transports),
        .localnet = opt.localnet,
        .peer_discovery = opt.peer_discovery,
        .channel_log = opt.channel_log,
    };
}

}  // namespace korvel::net
