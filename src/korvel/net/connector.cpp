#include "korvel/net/connector.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/timeout.hpp"
#include "korvel/net/transport/tor.hpp"
#include "korvel/net/transport_selection.hpp"
#include "korvel/system/on_strand.hpp"

namespace korvel::net {

namespace {

constexpr const char* kTarget = "net::connector";

using Milliseconds = std::chrono::milliseconds;

// The dialed socket keeps the executor it was made on. A channel reads and
// writes from different tasks, so that executor must be a strand of its own.
asio::awaitable<Result<TcpSocket>> dial_on_own_strand(asio::awaitable<Result<TcpSocket>> dial) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await system::on_strand(std::move(strand), std::move(dial));
}

// The TLS client handshake, bounded when `bound` is set.
template <class Transport>
asio::awaitable<Result<TransportStreamPtr>> upgrade(const Transport& transport, TcpSocket socket,
                                                    std::optional<Milliseconds> bound) {
    auto pending = transport.upgrade_dialer(std::move(socket));
    if (!pending) co_return fail(pending.error());
    if (!bound) co_return co_await std::move(*pending);
    co_return co_await within(*bound, std::move(*pending));
}

// Dial, the optional TLS layer, then the channel. `handshake_bound` limits a
// TLS handshake that a peer could otherwise stall for ever.
template <class Transport>
asio::awaitable<Result<ChannelPtr>> dial_channel(const Transport& transport, const Url& url,
                                                 const TransportName& name,
                                                 std::optional<Milliseconds> timeout,
                                                 std::optional<Milliseconds> handshake_bound,
                                                 const WeakSessionPtr& session) {
    auto pending = transport.dial(url, timeout);
    if (!pending) {
        KLOG_ERROR(kTarget, "Setup for {} failed: {}", url.str(), pending.error().display());
        co_return fail(ErrorTag::ConnectFailed);
    }
    auto socket = co_await dial_on_own_strand(std::move(*pending));
    if (!socket) {
        KLOG_ERROR(kTarget, "Connection to {}  failed: {}", url.str(), socket.error().display());
        co_return fail(ErrorTag::ConnectFailed);
    }
    // Tested after the dial, so an unknown upgrade closes the connection just made.
    const auto tls = wants_tls(name);
    if (!tls) co_return fail(tls.error());
    TransportStreamPtr stream;
    if (*tls) {
        auto upgraded = co_await upgrade(transport, std::move(*socket), handshake_bound);
        if (!upgraded) co_return fail(upgraded.error());
        stream = std::move(*upgraded);
    } else {
        stream = box_tcp_stream(std::move(*socket));
    }
    co_return co_await Channel::make(std::move(stream), url, session);
}

}  // namespace

Connector::Connector(SettingsPtr settings, WeakSessionPtr session)
    : settings_(std::move(settings)), session_(std::move(session)) {}

asio::awaitable<Result<ChannelPtr>> Connector::connect(Url url) const {
    auto name = TransportName::try_from(url);
    if (!name) co_return fail(name.error());
    const std::chrono::seconds timeout(settings_->connect_timeout_seconds);
    co_return co_await connect_channel(std::move(url), std::move(*name), timeout);
}

asio::awaitable<Result<ChannelPtr>> Connector::connect_channel(Url url, TransportName name,
                                                               std::chrono::seconds timeout) const {
    const auto carrier = peer_carrier(name, url);
    if (!carrier) co_return fail(carrier.error());
    if (*carrier == PeerCarrier::Tcp) {
        const TcpTransport transport(std::nullopt, kPeerTransportBacklog);
        co_return co_await dial_channel(transport, url, name, timeout, timeout, session_);
    }
    // Building a circuit can take far longer than a TCP connect: no bound here.
    auto proxy = TorTransport::socks5_url_from_env();
    if (!proxy) co_return fail(proxy.error());
    const TorTransport transport(std::move(*proxy));
    co_return co_await dial_channel(transport, url, name, std::nullopt, std::nullopt, session_);
}

}  // namespace korvel::net
