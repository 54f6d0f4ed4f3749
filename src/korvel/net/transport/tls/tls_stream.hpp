// The TLS stream over a TCP socket and the TLS listener. Included by the TLS
// sources only.
#pragma once

#include <boost/asio/ssl.hpp>

#include <chrono>
#include <memory>

#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/tcp.hpp"

namespace korvel::net {

using TlsSocket = asio::ssl::stream<TcpSocket>;

// Sends the closing alert without waiting for the peer's, then shuts down the
// socket's sending side.
struct TlsClose {
    static asio::awaitable<Result<void>> run(TlsSocket& stream);
};

using TlsStream = SocketStream<TlsSocket, TlsClose>;

// The handshake; the caller runs on the stream's strand.
asio::awaitable<boost::system::error_code> tls_handshake(TlsSocket& stream,
                                                         asio::ssl::stream_base::handshake_type side);

TransportListenerPtr make_tls_listener(std::unique_ptr<TcpListener> listener,
                                       std::shared_ptr<asio::ssl::context> server,
                                       std::chrono::milliseconds handshake_timeout);

}  // namespace korvel::net
