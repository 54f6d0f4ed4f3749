// Helpers of the acceptor and connector tests: settings with the defaults,
// free loopback ports, a raw client, and values carried out of coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/net/constants.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;

inline Url url(std::string_view text) { return Url::parse(text).value(); }

// The node settings a session would give, with the built-in defaults.
inline SettingsPtr peer_settings(std::uint32_t handshake_seconds = kDefaultChannelHandshakeSeconds) {
    Settings settings;
    settings.connect_timeout_seconds = kDefaultConnectTimeoutSeconds;
    settings.channel_handshake_seconds = handshake_seconds;
    return std::make_shared<const Settings>(std::move(settings));
}

// A loopback port the system handed out a moment ago and that nobody holds
// now: bound without listening, then released.
inline std::uint16_t free_port() {
    asio::io_context context;
    Tcp::acceptor probe(context);
    probe.open(Tcp::v4());
    probe.bind({asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

inline std::string loopback(std::string_view scheme, std::uint16_t port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// Lets a test's runner carry values that have no default.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

}  // namespace korvel::net::testing
