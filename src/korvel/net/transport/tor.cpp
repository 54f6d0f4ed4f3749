#include "korvel/net/transport/tor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdlib>
#include <vector>

#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/socks5.hpp"
#include "korvel/net/transport/tcp_socket.hpp"
#include "korvel/net/transport/timeout.hpp"
#include "korvel/net/transport/tls/upgrade_tls.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::net {

namespace {

constexpr const char* kDefaultSocks5Url = "socks5://127.0.0.1:9050";
constexpr const char* kDefaultControlUrl = "tcp://127.0.0.1:9051";
constexpr std::uint16_t kDefaultDialPort = 80;

Error tor_error(std::string text) { return Error(ErrorTag::TorError, std::move(text)); }

Error unsupported(const Url& url) {
    return Error(ErrorTag::UnsupportedTransport, std::string(url.scheme()));
}

// A variable whose value is not UTF-8 counts as not set.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (text::check_utf8(text)) return std::nullopt;
    return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

Error unsuccessful_reply(const std::vector<std::string>& pieces) {
    std::string list = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) list += ", ";
        list += text::quoted(pieces[i]);
    }
    list += "]";
    return tor_error("Unsuccessful reply from TorControl: " + list);
}

// The reply is three lines: AUTHENTICATE's status, ServiceID=<id>, ADD_ONION's status.
Result<std::string> service_id(std::string_view reply) {
    const auto pieces = split(reply, '\n');
    if (pieces.size() != 4) return fail(unsuccessful_reply(pieces));
    const auto parts = split(pieces[1], '=');
    if (parts.size() != 2 || parts[1].size() < 2) return fail(unsuccessful_reply(pieces));
    return parts[1].substr(0, parts[1].size() - 1);
}

asio::awaitable<Result<std::size_t>> write_request(TcpSocket& socket, const std::string& request) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), use_nothrow);
    if (ec) co_return fail(error_from(ec));
    co_return n;
}

asio::awaitable<Result<std::size_t>> read_some(TcpSocket& socket, std::array<char, 1024>& buffer) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_nothrow);
    if (ec && is_end_of_stream(ec)) co_return 0;
    if (ec) co_return fail(error_from(ec));
    co_return n;
}

// Runs on the control connection's strand. The reply is taken as complete once
// the port has been silent for a moment, since the connection stays open.
asio::awaitable<Result<Url>> add_onion(std::shared_ptr<TcpSocket> socket, std::string auth,
                                       Url listen_url) {
    const auto host = listen_url.host();
    const auto port = listen_url.port();
    if (!host || host->empty() || !port) co_return fail(Error::io(IoErrorKind::InvalidInput));
    const std::string port_text = std::to_string(*port);
    const std::string request = "AUTHENTICATE " + auth +
                                "\r\nADD_ONION NEW:ED25519-V3 Flags=DiscardPK Port=" + port_text +
                                "," + std::string(*host) + ":" + port_text + "\r\n";
    auto written = co_await within(kTorControlWriteTimeout, write_request(*socket, request));
    if (!written) co_return fail(written.error());

    std::string reply;
    std::array<char, 1024> buffer{};
    for (;;) {
        auto n = co_await within(kTorControlReadIdle, read_some(*socket, buffer));
        if (!n || *n == 0) break;
        reply.append(buffer.data(), *n);
    }
    auto id = service_id(reply);
    if (!id) co_return fail(id.error());
    co_return Url::parse("tcp://" + *id + ".onion:" + port_text);
}

asio::awaitable<Result<Url>> add_onion_on_strand(std::shared_ptr<TcpSocket> socket,
                                                 std::string auth, Url listen_url) {
    auto executor = socket->get_executor();
    return system::on_strand(std::move(executor),
                             add_onion(std::move(socket), std::move(auth), std::move(listen_url)));
}

asio::awaitable<Result<TcpSocket>> connect_control(Endpoint address) {
    TcpSocket socket(asio::make_strand(co_await asio::this_coro::executor));
    boost::system::error_code ec;
    socket.open(address.protocol(), ec);
    if (!ec && address.address().is_v6()) socket.set_option(asio::ip::v6_only(true), ec);
    if (ec) co_return fail(error_from(ec));
    auto [connect_ec] = co_await socket.async_connect(address, use_nothrow);
    if (connect_ec) co_return fail(error_from(connect_ec));
    co_return std::move(socket);
}

asio::awaitable<Result<TcpSocket>> do_dial(Url socks_url, Resolver resolver, Url url) {
    auto proxy = resolve_first(socks_url, IoErrorKind::InvalidInput, resolver);
    if (!proxy) co_return fail(proxy.error());
    const auto host = url.host();
    if (!host || host->empty()) co_return fail(Error::io(IoErrorKind::InvalidInput));
    std::optional<Socks5Credentials> credentials;
    const auto password = socks_url.password();
    if (!socks_url.username().empty() && password) {
        credentials = Socks5Credentials{std::string(socks_url.username()), std::string(*password)};
    }
    co_return co_await socks5_connect(*proxy, std::string(*host), url.port().value_or(kDefaultDialPort),
                                      std::move(credentials));
}

asio::awaitable<Result<std::unique_ptr<TcpListener>>> do_listen(Url url, Resolver resolver) {
    auto address = resolve_first(url, IoErrorKind::InvalidInput, resolver);
    if (!address) co_return fail(address.error());
    auto acceptor = bind_tcp_listener(co_await asio::this_coro::executor, *address,
                                      SocketOptions{std::nullopt, kTorKeepaliveIdle},
                                      kTorListenBacklog);
    if (!acceptor) co_return fail(acceptor.error());
    co_return std::make_unique<TcpListener>(std::move(*acceptor), "net::tcp");
}

}  // namespace

TorTransport::TorTransport(Url socks_url, Resolver resolver)
    : socks_url_(std::move(socks_url)), resolver_(std::move(resolver)) {}

TorTransport::TorTransport(Url socks_url, TorController controller, Resolver resolver)
    : socks_url_(std::move(socks_url)),
      controller_(std::move(controller)),
      resolver_(std::move(resolver)) {}

asio::awaitable<Result<TorTransport>> TorTransport::with_controller(Url socks_url, Url control_url,
                                                                    std::string auth,
                                                                    Resolver resolver) {
    auto address = resolve_first(control_url, IoErrorKind::InvalidInput, resolver);
    if (!address) co_return fail(address.error());
    auto socket = co_await within(kTorControlConnectTimeout, connect_control(*address));
    if (!socket) co_return fail(socket.error());
    TorController controller(std::make_shared<TcpSocket>(std::move(*socket)), std::move(auth));
    co_return TorTransport(std::move(socks_url), std::move(controller), std::move(resolver));
}

Result<Url> TorTransport::socks5_url_from_env() {
    return Url::parse(env_text("KORVEL_TOR_SOCKS5_URL").value_or(kDefaultSocks5Url));
}

Result<TorTransport::ListenerEnv> TorTransport::get_listener_env() {
    auto socks5 = socks5_url_from_env();
    if (!socks5) return fail(socks5.error());
    auto control = Url::parse(env_text("KORVEL_TOR_CONTROL_URL").value_or(kDefaultControlUrl));
    if (!control) return fail(control.error());
    auto cookie = env_text("KORVEL_TOR_COOKIE");
    if (!cookie) {
        return fail(tor_error(
            "Please set the env var KORVEL_TOR_COOKIE to the configured Tor cookie file.\n"
            "For example:\n"
            "export KORVEL_TOR_COOKIE='/var/lib/tor/control_auth_cookie'"));
    }
    return ListenerEnv{std::move(*socks5), std::move(*control), std::move(*cookie)};
}

Result<std::string> TorTransport::read_cookie(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error(IoError::last_os_error()));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    std::array<unsigned char, 256> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const auto error = IoError::last_os_error();
            ::close(fd);
            return fail(Error(error));
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            hex.push_back(kDigits[buffer[i] >> 4]);
            hex.push_back(kDigits[buffer[i] & 0x0f]);
        }
    }
    ::close(fd);
    return hex;
}

asio::awaitable<Result<Url>> TorTransport::create_ehs(const Url& listen_url) const {
    if (!controller_) {
        return []() -> asio::awaitable<Result<Url>> {
            co_return fail(tor_error("No controller configured for this transport"));
        }();
    }
    return add_onion_on_strand(controller_->socket(), controller_->auth(), listen_url);
}

Result<asio::awaitable<Result<std::unique_ptr<TcpListener>>>> TorTransport::listen_on(
    const Url& url) const {
    if (url.scheme() != "tor" && url.scheme() != "tor+tls") return fail(unsupported(url));
    return do_listen(url, resolver_);
}

Result<asio::awaitable<Result<TransportListenerPtr>>> TorTransport::upgrade_listener(
    std::unique_ptr<TcpListener> listener, std::chrono::milliseconds handshake_timeout) const {
    return TlsUpgrade::make().upgrade_listener_tls(std::move(listener), handshake_timeout);
}

Result<asio::awaitable<Result<TcpSocket>>> TorTransport::dial(
    const Url& url, std::optional<std::chrono::milliseconds>) const {
    const auto scheme = url.scheme();
    if (scheme != "tor" && scheme != "tor+tls" && scheme != "tcp" && scheme != "tcp+tls" &&
        scheme != "tls") {
        return fail(unsupported(url));
    }
    return do_dial(socks_url_, resolver_, url);
}

Result<asio::awaitable<Result<TransportStreamPtr>>> TorTransport::upgrade_dialer(
    TcpSocket socket) const {
    return TlsUpgrade::make().upgrade_dialer_tls(std::move(socket));
}

}  // namespace korvel::net
