// Start-up and accept loop of the JSON-RPC server.
#include "korvel/rpc/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/tor.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/net/transport/unix.hpp"
#include "korvel/rpc/constants.hpp"
#include "korvel/system/logged_spawn.hpp"

namespace korvel::rpc {

namespace asio = boost::asio;

namespace {

constexpr const char* kTarget = "rpc::server";

Error bind_failed(const Url& url) { return Error(ErrorTag::BindFailed, url.str()); }

Error unsupported(const Url& url) {
    return Error(ErrorTag::UnsupportedTransport, std::string(url.scheme()));
}

// listen_on and the listening itself, each failure logged with its own line.
template <class Listener, class Transport>
asio::awaitable<Result<std::unique_ptr<Listener>>> bind(const Transport& transport, const Url& url) {
    auto pending = transport.listen_on(url);
    if (!pending) {
        KLOG_ERROR(kTarget, "JSON-RPC server setup for {} failed: {}", url.str(),
                   pending.error().display());
        co_return fail(bind_failed(url));
    }
    auto listener = co_await std::move(*pending);
    if (!listener) {
        KLOG_ERROR(kTarget, "JSON-RPC listener bind to {} failed: {}", url.str(),
                   listener.error().display());
        co_return fail(bind_failed(url));
    }
    co_return listener;
}

// The TLS layer over a bound TCP listener, or the listener itself.
template <class Transport>
asio::awaitable<Result<net::TransportListenerPtr>> maybe_upgrade(
    const Transport& transport, std::unique_ptr<net::TcpListener> listener, bool tls) {
    if (!tls) co_return net::TransportListenerPtr(std::move(listener));
    auto pending = transport.upgrade_listener(std::move(listener));
    if (!pending) co_return fail(pending.error());
    co_return co_await std::move(*pending);
}

asio::awaitable<Result<>> serve(net::TransportListenerPtr listener, const Url& url,
                                RequestHandlerPtr handler, system::ExecutorPtr executor,
                                ServerOptions options) {
    KLOG_INFO(kTarget, "JSON-RPC listener bound to {}", url.str());
    co_return co_await run_accept_loop(std::move(listener), std::move(handler), std::move(executor),
                                       options);
}

asio::awaitable<Result<>> serve_tcp(Url url, bool tls, RequestHandlerPtr handler,
                                    system::ExecutorPtr executor, ServerOptions options) {
    const net::TcpTransport transport(std::nullopt, kListenBacklog);
    auto bound = co_await bind<net::TcpListener>(transport, url);
    if (!bound) co_return fail(bound.error());
    auto listener = co_await maybe_upgrade(transport, std::move(*bound), tls);
    if (!listener) co_return fail(listener.error());
    co_return co_await serve(std::move(*listener), url, std::move(handler), std::move(executor), options);
}

// The transport, and with it the control connection that keeps the onion
// service published, lives until the server ends.
asio::awaitable<Result<>> serve_tor(Url url, bool tls, RequestHandlerPtr handler,
                                    system::ExecutorPtr executor, ServerOptions options) {
    auto env = net::TorTransport::get_listener_env();
    if (!env) co_return fail(env.error());
    auto cookie = net::TorTransport::read_cookie(env->cookie_path);
    if (!cookie) co_return fail(cookie.error());
    auto transport = co_await net::TorTransport::with_controller(
        std::move(env->socks5_url), std::move(env->control_url), std::move(*cookie));
    if (!transport) co_return fail(transport.error());
    auto service = co_await transport->create_ehs(url);
    if (!service) co_return fail(service.error());
    KLOG_INFO(kTarget, "Created ephemeral hidden service: {}", service->str());
    auto bound = co_await bind<net::TcpListener>(*transport, url);
    if (!bound) co_return fail(bound.error());
    auto listener = co_await maybe_upgrade(*transport, std::move(*bound), tls);
    if (!listener) co_return fail(listener.error());
    co_return co_await serve(std::move(*listener), url, std::move(handler), std::move(executor), options);
}

// A Unix listener never gets the TLS layer.
asio::awaitable<Result<>> serve_unix(Url url, RequestHandlerPtr handler,
                                     system::ExecutorPtr executor, ServerOptions options) {
    const net::UnixTransport transport;
    auto bound = co_await bind<net::UnixListener>(transport, url);
    if (!bound) co_return fail(bound.error());
    co_return co_await serve(std::move(*bound), url, std::move(handler), std::move(executor), options);
}

asio::awaitable<Result<>> serve_url(Url url, RequestHandlerPtr handler, system::ExecutorPtr executor,
                                    ServerOptions options) {
    const auto name = net::TransportName::try_from(url);
    if (!name) co_return fail(unsupported(url));
    const bool tls = name->upgrade() == "tls";
    switch (name->kind()) {
        case net::TransportName::Kind::Tcp:
            co_return co_await serve_tcp(std::move(url), tls, std::move(handler), std::move(executor),
                                         options);
        case net::TransportName::Kind::Tor:
            co_return co_await serve_tor(std::move(url), tls, std::move(handler), std::move(executor),
                                         options);
        case net::TransportName::Kind::Unix:
            co_return co_await serve_unix(std::move(url), std::move(handler), std::move(executor), options);
        case net::TransportName::Kind::Nym:
            break;
    }
    // The Nym transport has no listener.
    co_return fail(unsupported(url));
}

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<Result<>> listen_and_serve(Url url, RequestHandlerPtr handler,
                                           system::ExecutorPtr executor, ServerOptions options) {
    KLOG_DEBUG(kTarget, "Trying to bind listener on {}", url.str());
    auto served = co_await serve_url(url, std::move(handler), std::move(executor), options);
    // The bind steps log their own failures (BindFailed); every other failure
    // to start is logged here, so that no listener is missing without a word.
    if (!served && served.error().tag() != ErrorTag::BindFailed) {
        KLOG_ERROR(kTarget, "JSON-RPC server setup for {} failed: {}", url.str(), served.error().display());
    }
    co_return served;
}

asio::awaitable<Result<>> run_accept_loop(net::TransportListenerPtr listener,
                                          RequestHandlerPtr handler,
                                          system::ExecutorPtr executor, ServerOptions options) {
    const auto state = co_await asio::this_coro::cancellation_state;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    auto backoff = kAcceptBackoffInitial;
    for (;;) {
        auto accepted = co_await listener->next();
        if (cancelled(state)) break;
        if (!accepted) {
            // The listener has logged the failure. A failed TLS handshake was one
            // client's, and the socket itself is fine.
            if (accepted.error().tag() == ErrorTag::AcceptTlsConnectionFailed) continue;
            pause.expires_after(backoff);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            if (cancelled(state)) break;
            backoff = std::min(backoff * 2, kAcceptBackoffMax);
            continue;
        }
        backoff = kAcceptBackoffInitial;
        KLOG_INFO_LIMITED(kTarget, "JSON-RPC server accepted connection from {}", accepted->peer.str());
        std::string what = "JSON-RPC connection " + accepted->peer.str();
        system::spawn_logged(executor->new_strand(), kTarget, std::move(what),
                             accept(std::move(accepted->stream), std::move(accepted->peer), handler,
                                    options));
    }
    co_return Result<>{};
}

}  // namespace korvel::rpc
