// Creation of the TCP sockets of the TCP and Tor transports with their options.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "korvel/error/error.hpp"
#include "korvel/net/transport/resolver.hpp"

namespace korvel::net {

struct SocketOptions {
    std::optional<std::uint32_t> ttl;  // IP time-to-live, when set
    std::chrono::seconds keepalive_idle;
};

// A socket of the address's family on a strand of its own: IPv6-only for IPv6,
// the TTL, no-delay, keep-alive with the idle time, port reuse.
Result<boost::asio::ip::tcp::socket> open_tcp_socket(const boost::asio::any_io_executor& executor,
                                                     const Endpoint& address,
                                                     const SocketOptions& options);

// A listening socket with the same options, bound to the address, but with
// address reuse in place of port reuse: a second bind of an address that is
// in use fails.
Result<boost::asio::ip::tcp::acceptor> bind_tcp_listener(
    const boost::asio::any_io_executor& executor, const Endpoint& address,
    const SocketOptions& options, std::int32_t backlog);

}  // namespace korvel::net
