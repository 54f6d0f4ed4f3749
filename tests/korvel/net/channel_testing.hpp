// Doubles around a channel: the session that made it and a connected socket pair.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

#include "korvel/net/session/session.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/transport_stream.hpp"

namespace korvel::net::testing {

// Gives the kind bit and the node's settings, as a real session does.
class FakeSession final : public Session {
public:
    FakeSession(std::uint32_t type_id, bool channel_log) : type_id_(type_id) {
        Settings settings;
        settings.channel_log = channel_log;
        settings_ = std::make_shared<const Settings>(std::move(settings));
    }
    FakeSession(std::uint32_t type_id, SettingsPtr settings)
        : type_id_(type_id), settings_(std::move(settings)) {}
    std::uint32_t type_id() const override { return type_id_; }
    SettingsPtr node_settings() const override { return settings_; }
    // No node behind it: channels reach the settings through node_settings.
    P2pPtr p2p() const override { return nullptr; }
    boost::asio::awaitable<nlohmann::json> get_info() override { co_return nlohmann::json::object(); }

private:
    std::uint32_t type_id_;
    SettingsPtr settings_;
};

// Two connected local stream sockets, each on a strand of its own: one end
// becomes a channel's stream, the other is the peer (raw, or a second channel).
struct SocketPair {
    using Socket = boost::asio::local::stream_protocol::socket;

    explicit SocketPair(const boost::asio::any_io_executor& executor)
        : ours(boost::asio::make_strand(executor)), peer(boost::asio::make_strand(executor)) {
        boost::asio::local::connect_pair(ours, peer);
    }

    TransportStreamPtr stream() { return std::make_unique<SocketStream<Socket, ShutdownSend>>(std::move(ours)); }
    TransportStreamPtr peer_stream() {
        return std::make_unique<SocketStream<Socket, ShutdownSend>>(std::move(peer));
    }

    Socket ours;
    Socket peer;
};

}  // namespace korvel::net::testing
