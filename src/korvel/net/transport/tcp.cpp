#include "korvel/net/transport/tcp.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/tcp_socket.hpp"
#include "korvel/net/transport/timeout.hpp"
#include "korvel/net/transport/tls/upgrade_tls.hpp"

namespace korvel::net {

namespace {

constexpr const char* kTarget = "net::tcp";

bool is_tcp_scheme(std::string_view scheme) {
    return scheme == "tcp" || scheme == "tcp+tls" || scheme == "tls";
}

asio::awaitable<Result<std::unique_ptr<TcpListener>>> do_listen(SocketOptions options,
                                                                 Endpoint address,
                                                                 std::int32_t backlog) {
    auto acceptor = bind_tcp_listener(co_await asio::this_coro::executor, address, options, backlog);
    if (!acceptor) co_return fail(acceptor.error());
    co_return std::make_unique<TcpListener>(std::move(*acceptor), kTarget);
}

asio::awaitable<Result<TcpSocket>> connect(TcpSocket socket, Endpoint address) {
    auto [ec] = co_await socket.async_connect(address, use_nothrow);
    if (ec) co_return fail(error_from(ec));
    co_return std::move(socket);
}

asio::awaitable<Result<TcpSocket>> do_dial(SocketOptions options, Endpoint address,
                                           std::optional<std::chrono::milliseconds> timeout) {
    auto socket = open_tcp_socket(co_await asio::this_coro::executor, address, options);
    if (!socket) co_return fail(socket.error());
    if (!timeout) co_return co_await connect(std::move(*socket), address);
    co_return co_await within(*timeout, connect(std::move(*socket), address));
}

}  // namespace

TransportStreamPtr box_tcp_stream(TcpSocket socket) {
    return std::make_unique<SocketStream<TcpSocket, ShutdownSend>>(std::move(socket));
}

TcpListener::TcpListener(boost::asio::ip::tcp::acceptor acceptor, const char* target)
    : acceptor_(std::move(acceptor)), target_(target) {}

TcpSocket TcpListener::new_socket() { return TcpSocket(asio::make_strand(acceptor_.get_executor())); }

asio::awaitable<Result<std::pair<TcpSocket, Endpoint>>> TcpListener::accept() {
    auto socket = new_socket();
    Endpoint peer;
    auto [ec] = co_await acceptor_.async_accept(socket, peer, use_nothrow);
    co_return take(ec, std::move(socket), peer);
}

Result<std::pair<TcpSocket, Endpoint>> TcpListener::take(const boost::system::error_code& ec,
                                                         TcpSocket socket, const Endpoint& peer) {
    if (!ec) return std::pair{std::move(socket), peer};
    // A cancelled accept is the listener's owner stopping, not a failure to report.
    if (ec == asio::error::operation_aborted) return fail(error_from(ec));
    KLOG_ERROR_LIMITED(target_, "Error listening for connections: {}", io_error_from(ec).display());
    auto local = local_address_text();
    if (!local) return fail(local.error());
    return fail(Error(ErrorTag::AcceptConnectionFailed, std::move(*local)));
}

Result<std::string> TcpListener::local_address_text() const {
    boost::system::error_code ec;
    const auto local = acceptor_.local_endpoint(ec);
    if (ec) return fail(error_from(ec));
    return endpoint_text(local);
}

asio::awaitable<Result<Accepted>> TcpListener::next() {
    auto accepted = co_await accept();
    if (!accepted) co_return fail(accepted.error());
    auto peer = socket_addr_to_url(accepted->second, "tcp");
    if (!peer) co_return fail(peer.error());
    co_return Accepted{box_tcp_stream(std::move(accepted->first)), std::move(*peer)};
}

TcpTransport::TcpTransport(std::optional<std::uint32_t> ttl, std::int32_t backlog, Resolver resolver)
    : ttl_(ttl), backlog_(backlog), resolver_(std::move(resolver)) {}

Result<Endpoint> TcpTransport::resolve(const Url& url, std::string_view action) const {
    if (!is_tcp_scheme(url.scheme())) {
        return fail(Error(ErrorTag::UnsupportedTransport, std::string(url.scheme())));
    }
    auto address = resolve_first(url, IoErrorKind::InvalidData, resolver_);
    if (!address) return fail(address.error());
    KLOG_DEBUG(kTarget, "{} transport: {} {}", url.scheme(), action, endpoint_text(*address));
    return address;
}

Result<asio::awaitable<Result<std::unique_ptr<TcpListener>>>> TcpTransport::listen_on(
    const Url& url) const {
    auto address = resolve(url, "listening on");
    if (!address) return fail(address.error());
    return do_listen(SocketOptions{ttl_, kTcpKeepaliveIdle}, *address, backlog_);
}

Result<asio::awaitable<Result<TransportListenerPtr>>> TcpTransport::upgrade_listener(
    std::unique_ptr<TcpListener> listener, std::chrono::milliseconds handshake_timeout) const {
    return TlsUpgrade::make().upgrade_listener_tls(std::move(listener), handshake_timeout);
}

Result<asio::awaitable<Result<TcpSocket>>> TcpTransport::dial(
    const Url& url, std::optional<std::chrono::milliseconds> timeout) const {
    auto address = resolve(url, "dialing");
    if (!address) return fail(address.error());
    return do_dial(SocketOptions{ttl_, kTcpKeepaliveIdle}, *address, timeout);
}

Result<asio::awaitable<Result<TransportStreamPtr>>> TcpTransport::upgrade_dialer(
    TcpSocket socket) const {
    return TlsUpgrade::make().upgrade_dialer_tls(std::move(socket));
}

}  // namespace korvel::net
