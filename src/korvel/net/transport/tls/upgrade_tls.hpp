// The TLS layer of "tcp+tls", "tls" and "tor+tls": encryption only. Every
// upgrade makes a fresh Ed25519 key with a self-signed certificate, and both
// sides accept any certificate of the other, so peers are not authenticated.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/transport_stream.hpp"

namespace boost::asio::ssl {
class context;
}

namespace korvel::net {

class TlsUpgrade {
public:
    // TLS 1.3 only, TLS_CHACHA20_POLY1305_SHA256 only, X25519 only; the server
    // requires a client certificate. A failure of OpenSSL here is an internal fault.
    static TlsUpgrade make();

    // The client handshake over a connected socket; a failure is an Io error of its kind.
    asio::awaitable<Result<TransportStreamPtr>> upgrade_dialer_tls(TcpSocket socket) &&;
    // A listener whose every accepted connection runs the server handshake in a
    // task of its own, bounded by `handshake_timeout`; peers are reported as
    // tcp+tls://address:port.
    asio::awaitable<Result<TransportListenerPtr>> upgrade_listener_tls(
        std::unique_ptr<TcpListener> listener, std::chrono::milliseconds handshake_timeout) &&;

private:
    TlsUpgrade(std::shared_ptr<boost::asio::ssl::context> server,
               std::shared_ptr<boost::asio::ssl::context> client)
        : server_(std::move(server)), client_(std::move(client)) {}

    std::shared_ptr<boost::asio::ssl::context> server_;
    std::shared_ptr<boost::asio::ssl::context> client_;
};

}  // namespace korvel::net
