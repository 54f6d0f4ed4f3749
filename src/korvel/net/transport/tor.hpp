// The Tor transport: dials through the local Tor daemon's SOCKS5 port, and
// listens on a local address that is published as an ephemeral onion service
// through the daemon's control port.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "korvel/net/constants.hpp"
#include "korvel/net/transport/resolver.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/transport_stream.hpp"

namespace korvel::net {

// The open control-port connection, shared by every copy of its transport, and
// the AUTHENTICATE argument. Tor removes an onion service when the connection
// that made it closes, so the connection must live as long as the listener.
// The authentication text is secret: it has no printed form.
class TorController {
public:
    TorController(std::shared_ptr<TcpSocket> socket, std::string auth)
        : socket_(std::move(socket)), auth_(std::move(auth)) {}
    const std::shared_ptr<TcpSocket>& socket() const { return socket_; }
    const std::string& auth() const { return auth_; }

private:
    std::shared_ptr<TcpSocket> socket_;
    std::string auth_;
};

class TorTransport {
public:
    // The proxy and control addresses and the cookie file path of a listener.
    struct ListenerEnv {
        Url socks5_url;
        Url control_url;
        std::string cookie_path;
    };

    // A transport for dialing only.
    explicit TorTransport(Url socks_url, Resolver resolver = system_resolver());
    // A transport with a control connection, for listening. The control URL
    // needs host and port (Io InvalidInput otherwise); the connect is bounded.
    static asio::awaitable<Result<TorTransport>> with_controller(Url socks_url, Url control_url,
                                                                 std::string auth,
                                                                 Resolver resolver = system_resolver());

    // KORVEL_TOR_SOCKS5_URL, KORVEL_TOR_CONTROL_URL (with their defaults) and
    // KORVEL_TOR_COOKIE, which has none.
    static Result<ListenerEnv> get_listener_env();
    // The proxy of a dial: KORVEL_TOR_SOCKS5_URL, read anew on every call, or
    // socks5://127.0.0.1:9050.
    static Result<Url> socks5_url_from_env();
    // The cookie file's bytes as lower-case hexadecimal, the AUTHENTICATE argument.
    static Result<std::string> read_cookie(const std::string& path);

    // Publishes the listen URL's address as an onion service whose virtual port
    // is the local port; gives tcp://<service id>.onion:<port>.
    asio::awaitable<Result<Url>> create_ehs(const Url& listen_url) const;

    // At once: UnsupportedTransport for schemes other than tor and tor+tls.
    Result<asio::awaitable<Result<std::unique_ptr<TcpListener>>>> listen_on(const Url& url) const;
    Result<asio::awaitable<Result<TransportListenerPtr>>> upgrade_listener(
        std::unique_ptr<TcpListener> listener,
        std::chrono::milliseconds handshake_timeout = kDefaultTlsHandshakeTimeout) const;
    // At once: UnsupportedTransport for schemes other than tor, tor+tls, tcp,
    // tcp+tls and tls. The time-out is ignored: a circuit can take long.
    Result<asio::awaitable<Result<TcpSocket>>> dial(
        const Url& url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    Result<asio::awaitable<Result<TransportStreamPtr>>> upgrade_dialer(TcpSocket socket) const;

    const std::optional<TorController>& controller() const { return controller_; }

private:
    TorTransport(Url socks_url, TorController controller, Resolver resolver);

    Url socks_url_;
    std::optional<TorController> controller_;
    Resolver resolver_;
};

}  // namespace korvel::net
