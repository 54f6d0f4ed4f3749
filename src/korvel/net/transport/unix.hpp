// The Unix-domain stream transport ("unix"): listening only, for the local
// control interface.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <memory>
#include <string>

#include "korvel/net/transport/transport_stream.hpp"

namespace korvel::net {

using UnixSocket = boost::asio::local::stream_protocol::socket;
using UnixEndpoint = boost::asio::local::stream_protocol::endpoint;

// The socket's path name when it has one that is UTF-8, else "unix:///" (the
// usual case: clients rarely bind a name).
std::string unix_socket_addr_to_string(const UnixEndpoint& address);

class UnixListener final : public TransportListener {
public:
    explicit UnixListener(boost::asio::local::stream_protocol::acceptor acceptor);
    // The peer URL is unix_socket_addr_to_string of the peer address, parsed.
    asio::awaitable<Result<Accepted>> next() override;

private:
    boost::asio::local::stream_protocol::acceptor acceptor_;
};

class UnixTransport {
public:
    // At once: UnsupportedTransport for a scheme other than unix; Io InvalidInput
    // for an empty path, one with a NUL byte or one too long for a socket address.
    // A stale socket file at the path is removed; any other file stays and the
    // bind fails.
    Result<asio::awaitable<Result<std::unique_ptr<UnixListener>>>> listen_on(const Url& url) const;
    // TLS does not run over Unix sockets: every `next` of the result fails.
    Result<asio::awaitable<Result<TransportListenerPtr>>> upgrade_listener(
        std::unique_ptr<UnixListener> listener) const;
};

}  // namespace korvel::net
