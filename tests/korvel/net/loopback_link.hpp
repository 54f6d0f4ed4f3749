// Two real channels over one loopback TCP connection, with sessions of each
// kind and settings for short handshakes. Free of any test framework, so that
// the benchmarks wire their nodes the same way as the tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;

// Gives a kind bit and the settings and channel options of its node, as a
// real session does.
class KindSession final : public Session {
public:
    KindSession(std::uint32_t kind, SettingsPtr settings, ChannelOptions channel = {})
        : kind_(kind), settings_(std::move(settings)), channel_(channel) {}
    std::uint32_t type_id() const override { return kind_; }
    SettingsPtr node_settings() const override { return settings_; }
    ChannelOptions channel_options() const override { return channel_; }
    // No node behind it: channels reach the settings through node_settings.
    P2pPtr p2p() const override { return nullptr; }
    asio::awaitable<nlohmann::json> get_info() override { co_return nlohmann::json::object(); }

private:
    std::uint32_t kind_;
    SettingsPtr settings_;
    ChannelOptions channel_;
};

// Settings with short handshake times and no ping during a test.
inline Settings test_settings() {
    Settings s;
    s.node_id = "local-node";
    s.app_version = "0.4.0";
    s.channel_handshake_seconds = 4;
    s.channel_heartbeat_seconds = 3600;
    s.seed_query_timeout_seconds = 8;
    s.connect_timeout_seconds = 10;
    s.localnet = true;
    return s;
}

// One loopback connection with a channel on each end, neither started. The
// local channel's address is the remote's listening URL, as a dialler knows it.
struct Link {
    std::shared_ptr<KindSession> local_session;
    std::shared_ptr<KindSession> remote_session;
    ChannelPtr local;
    ChannelPtr remote;
};

struct LinkOptions {
    std::uint32_t local_kind = 2;   // outbound
    std::uint32_t remote_kind = 1;  // inbound
    SettingsPtr local_settings = std::make_shared<const Settings>(test_settings());
    SettingsPtr remote_settings = std::make_shared<const Settings>(test_settings());
    ChannelOptions local_channel;
    ChannelOptions remote_channel;
    // Replaces the local channel's address.
    std::optional<Url> local_address;
    // Socket buffer sizes of both ends, so that a peer that does not read
    // stalls the writer soon.
    std::optional<int> socket_buffer;
};

inline asio::awaitable<Link> make_link(LinkOptions options) {
    using asio::ip::tcp;
    const auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket dialled(asio::make_strand(executor));
    tcp::socket accepted(asio::make_strand(executor));
    dialled.open(tcp::v4());
    if (options.socket_buffer) {
        acceptor.set_option(asio::socket_base::receive_buffer_size(*options.socket_buffer));
        acceptor.set_option(asio::socket_base::send_buffer_size(*options.socket_buffer));
        dialled.set_option(asio::socket_base::receive_buffer_size(*options.socket_buffer));
        dialled.set_option(asio::socket_base::send_buffer_size(*options.socket_buffer));
    }
    co_await dialled.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    co_await acceptor.async_accept(accepted, asio::use_awaitable);
    // As the daemon's transport sets them: no small write waits for an ACK.
    dialled.set_option(tcp::no_delay(true));
    accepted.set_option(tcp::no_delay(true));

    const auto url_of = [](const tcp::endpoint& e) {
        return *Url::parse("tcp://127.0.0.1:" + std::to_string(e.port()));
    };
    Link link;
    link.local_session =
        std::make_shared<KindSession>(options.local_kind, options.local_settings, options.local_channel);
    link.remote_session =
        std::make_shared<KindSession>(options.remote_kind, options.remote_settings, options.remote_channel);
    const Url local_address = options.local_address.value_or(url_of(acceptor.local_endpoint()));
    const Url remote_address = url_of(dialled.local_endpoint());
    link.local =
        co_await Channel::make(box_tcp_stream(std::move(dialled)), local_address, link.local_session);
    link.remote =
        co_await Channel::make(box_tcp_stream(std::move(accepted)), remote_address, link.remote_session);
    co_return link;
}

}  // namespace korvel::net::testing
