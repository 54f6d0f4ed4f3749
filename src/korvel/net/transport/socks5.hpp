// A SOCKS5 client (RFC 1928) with optional user-name and password
// authentication (RFC 1929), for the Tor transport's dials.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "korvel/net/constants.hpp"
#include "korvel/net/transport/tcp.hpp"

namespace korvel::net {

struct Socks5Credentials {
    std::string username;
    std::string password;
};

// Connects to the proxy and has it connect to target_host:target_port; a host
// name goes to the proxy unresolved. The proxy's greeting and authentication
// replies are bounded by `reply_timeout`; its reply to the connect request is
// not (building a circuit can take long). Every failure is SocksError with the
// reason. The result carries the target's bytes.
asio::awaitable<Result<TcpSocket>> socks5_connect(
    Endpoint proxy, std::string target_host, std::uint16_t target_port,
    std::optional<Socks5Credentials> credentials,
    std::chrono::milliseconds reply_timeout = kSocks5ReplyTimeout);

}  // namespace korvel::net
