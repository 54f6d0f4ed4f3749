// The plain TCP transport ("tcp", and "tcp+tls"/"tls" with the TLS upgrade)
// and its listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/net/constants.hpp"
#include "korvel/net/transport/resolver.hpp"
#include "korvel/net/transport/transport_stream.hpp"

namespace korvel::net {

using TcpSocket = boost::asio::ip::tcp::socket;

// Boxes a connected socket (whose executor is its strand).
TransportStreamPtr box_tcp_stream(TcpSocket socket);

class TcpListener final : public TransportListener {
public:
    // `target` is the log target of accept failures.
    TcpListener(boost::asio::ip::tcp::acceptor acceptor, const char* target);

    // Peers are reported as tcp://address:port.
    asio::awaitable<Result<Accepted>> next() override;

    // One connection on a strand of its own with its peer address; failures as next.
    asio::awaitable<Result<std::pair<TcpSocket, Endpoint>>> accept();
    // The outcome of an accept into `socket`, as `accept` reports it.
    Result<std::pair<TcpSocket, Endpoint>> take(const boost::system::error_code& ec,
                                                TcpSocket socket, const Endpoint& peer);
    // A socket on a strand of its own, ready for an accept.
    TcpSocket new_socket();
    boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
    // The text of the local address that the listener's failure errors carry.
    Result<std::string> local_address_text() const;

private:
    boost::asio::ip::tcp::acceptor acceptor_;
    const char* target_;
};

class TcpTransport {
public:
    explicit TcpTransport(std::optional<std::uint32_t> ttl, std::int32_t backlog,
                          Resolver resolver = system_resolver());

    // At once: UnsupportedTransport for a scheme other than tcp, tcp+tls, tls; Io
    // InvalidData without host or port; the resolver's failure.
    Result<asio::awaitable<Result<std::unique_ptr<TcpListener>>>> listen_on(const Url& url) const;
    // The listener behind a TLS acceptor with a fresh certificate; each server
    // handshake runs in a task of its own, bounded by `handshake_timeout`.
    Result<asio::awaitable<Result<TransportListenerPtr>>> upgrade_listener(
        std::unique_ptr<TcpListener> listener,
        std::chrono::milliseconds handshake_timeout = kDefaultTlsHandshakeTimeout) const;
    // As listen_on at once; the connect fails with Io TimedOut after `timeout`.
    Result<asio::awaitable<Result<TcpSocket>>> dial(
        const Url& url, std::optional<std::chrono::milliseconds> timeout) const;
    // The TLS client handshake over the socket with a fresh certificate.
    Result<asio::awaitable<Result<TransportStreamPtr>>> upgrade_dialer(TcpSocket socket) const;

private:
    Result<Endpoint> resolve(const Url& url, std::string_view action) const;

    std::optional<std::uint32_t> ttl_;
    std::int32_t backlog_;
    Resolver resolver_;
};

}  // namespace korvel::net
