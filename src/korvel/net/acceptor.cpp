/*
 * Opening a listener and running it are two separate stages. The first turns the URL into a
 * transport name and a carrier, binds, and wraps the result in TLS or in the Tor holder as needed;
 * its failures go back to the caller of start(). The second hands the listener to a stoppable
 * task, whose loop makes a channel of each connection and publishes it to the subscribers. From
 * then on errors are logged and retried, and the loop ends by cancellation, after which the stop
 * handler publishes the final error. The session must be set before start(), which reads the
 * handshake bound from it.
 */
#include "korvel/net/acceptor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/channel/invariant.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/tor.hpp"
#include "korvel/net/transport_selection.hpp"

namespace korvel::net {

namespace {

constexpr const char* kTarget = "net::acceptor";

using Milliseconds = std::chrono::milliseconds;

// as_tuple delivers a cancelled wait as an error code instead of an exception, so the accept loop
// gets control back and can check for the stop itself.
asio::awaitable<void> timer_pause(Milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// The error carries the URL but not the cause, so the log line written before it in bind() is
// where the cause can be found.
Error bind_failed(const Url& url) { return Error(ErrorTag::BindFailed, url.str()); }

// Holds the Tor transport beside its listener: tor withdraws an onion service
// when the control connection that made it closes.
class OnionListener final : public TransportListener {
public:
    OnionListener(TorTransport transport, TransportListenerPtr listener)
        : transport_(std::move(transport)), listener_(std::move(listener)) {}
    asio::awaitable<Result<Accepted>> next() override { return listener_->next(); }

private:
    // Declared before the listener: members are destroyed in reverse order, so the local listener
    // goes first and the transport that keeps the onion service up goes last.
    TorTransport transport_;
    TransportListenerPtr listener_;
};

// listen_on and the listening itself, each failure logged with its own line.
template <class Transport>
asio::awaitable<Result<std::unique_ptr<TcpListener>>> bind(const Transport& transport, const Url& url) {
    // Failure can come at two points: at once, when the transport refuses the URL, or later, when
    // the awaited operation fails. Both end as BindFailed, which tells start() that the line is
    // already logged.
    auto pending = transport.listen_on(url);
    if (!pending) {
        KLOG_ERROR(kTarget, "Setup for {} failed: {}", url.str(), pending.error().display());
        co_return fail(bind_failed(url));
    }
    auto listener = co_await std::move(*pending);
    if (!listener) {
        KLOG_ERROR(kTarget, "Bind listener to {} failed: {}", url.str(), listener.error().display());
        co_return fail(bind_failed(url));
    }
    co_return listener;
}

// Binds, then adds the TLS layer that the name asks for.
template <class Transport>
asio::awaitable<Result<TransportListenerPtr>> listen(const Transport& transport, const Url& url,
                                                     const TransportName& name,
                                                     Milliseconds handshake_timeout) {
    auto bound = co_await bind(transport, url);
    if (!bound) co_return fail(bound.error());
    // Two questions in one value: a failed result means that the name could not be judged and ends
    // the call, while a successful false means a plain listener without TLS.
    const auto tls = wants_tls(name);
    if (!tls) co_return fail(tls.error());
    if (!*tls) co_return TransportListenerPtr(std::move(*bound));
    auto pending = transport.upgrade_listener(std::move(*bound), handshake_timeout);
    if (!pending) co_return fail(pending.error());
    co_return co_await std::move(*pending);
}

// The proxy, control port and cookie from the environment, the control
// connection, the onion service, then the local listener.
asio::awaitable<Result<TransportListenerPtr>> listen_tor(const Url& url, const TransportName& name,
                                                         Milliseconds handshake_timeout) {
    auto env = TorTransport::get_listener_env();
    if (!env) {
        // The only TorError here is the missing cookie variable; this listener
        // explains it in a line of its own.
        if (env.error().tag() != ErrorTag::TorError) co_return fail(env.error());
        co_return fail(Error(
            ErrorTag::TorError,
            "Please set the env var KORVEL_TOR_COOKIE to the configured tor cookie file. For "
            "example: 'export KORVEL_TOR_COOKIE=\"/var/lib/tor/control_auth_cookie\"'"));
    }
    // The cookie is read before the control connection is opened, so an unreadable file fails
    // without contacting tor.
    auto auth = TorTransport::read_cookie(env->cookie_path);
    if (!auth) co_return fail(auth.error());
    auto transport = co_await TorTransport::with_controller(std::move(env->socks5_url),
                                                           std::move(env->control_url), std::move(*auth));
    if (!transport) co_return fail(transport.error());
    auto onion = co_await transport->create_ehs(url);
    if (!onion) co_return fail(onion.error());
    KLOG_INFO(kTarget, "EHS TOR: {}", onion->str());
    // The transport stays in this frame until the listener is ready. If this step fails, the
    // return destroys the transport, and tor then withdraws the onion service made above.
    auto listener = co_await listen(*transport, url, name, handshake_timeout);
    if (!listener) co_return fail(listener.error());
    co_return std::make_unique<OnionListener>(std::move(*transport), std::move(*listener));
}

asio::awaitable<Result<TransportListenerPtr>> listen_peer(PeerCarrier carrier, const Url& url,
                                                          const TransportName& name,
                                                          Milliseconds handshake_timeout) {
    if (carrier == PeerCarrier::Tor) co_return co_await listen_tor(url, name, handshake_timeout);
    // This transport lasts just for the call; unlike the Tor one, it is not kept beside the
    // listener it makes.
    const TcpTransport transport(std::nullopt, kPeerTransportBacklog);
    co_return co_await listen(transport, url, name, handshake_timeout);
}

asio::awaitable<Result<TransportListenerPtr>> open_listener(const Url& url, Milliseconds handshake_timeout) {
    // The scheme and the carrier are settled before a socket is opened, so an unsupported URL is
    // refused without side effects.
    const auto name = TransportName::try_from(url);
    if (!name) co_return fail(name.error());
    const auto carrier = peer_carrier(*name, url);
    if (!carrier) co_return fail(carrier.error());
    co_return co_await listen_peer(*carrier, url, *name, handshake_timeout);
}

// The session node's handshake bound; the default once the node is gone.
Milliseconds handshake_timeout(const WeakSessionPtr& session) {
    // Read once per start(), so a later change of the setting does not reach a listener already
    // running. A setting of 15 becomes 15000 ms through the return type; a session that is gone
    // and a node without settings both give the default.
    const auto owner = session.lock();
    const auto settings = owner ? owner->node_settings() : nullptr;
    if (!settings) return kDefaultTlsHandshakeTimeout;
    return std::chrono::seconds(settings->channel_handshake_seconds);
}

}  // namespace

AcceptorPtr Acceptor::make(Pause pause) {
    if (!pause) pause = timer_pause;
    // The constructor is private, which rules out std::make_shared; the object must be owned by a
    // shared_ptr all the same, because accept() calls shared_from_this().
    return AcceptorPtr(new Acceptor(std::move(pause)));
}

Acceptor::Acceptor(Pause pause)
    : pause_(std::move(pause)),
      channel_subscriber_(system::Subscriber<Result<ChannelPtr>>::make()),
      task_(system::StoppableTask::make()) {}

void Acceptor::set_session(WeakSessionPtr session) {
    const std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
}

WeakSessionPtr Acceptor::session() const {
    const std::lock_guard lock(session_mutex_);
    return session_;
}

asio::awaitable<Result<>> Acceptor::start(Url url, system::ExecutorPtr executor) {
    auto listener = co_await open_listener(url, handshake_timeout(session()));
    // The bind step logs its own failures (BindFailed); every other one is
    // logged here, with the address it concerns.
    if (!listener && listener.error().tag() != ErrorTag::BindFailed) {
        KLOG_ERROR(kTarget, "Setup for {} failed: {}", url.str(), listener.error().display());
    }
    if (!listener) co_return fail(listener.error());
    // From here the loop owns the listener, and its errors reach the subscribers rather than the
    // caller.
    accept(std::move(*listener), executor);
    co_return Result<>{};
}

void Acceptor::accept(TransportListenerPtr listener, const system::ExecutorPtr& executor) {
    // The loop and the stop handler each hold this pointer, so the acceptor outlives its session's
    // reference until the task has finished.
    auto self = shared_from_this();
    task_->start(
        run_accept_loop(self, std::move(listener)),
        [self](Result<> outcome) { return handle_stop(self, std::move(outcome)); },
        Error(ErrorTag::NetworkServiceStopped), executor);
}

void Acceptor::stop() { task_->stop(); }

asio::awaitable<system::Subscription<Result<ChannelPtr>>> Acceptor::subscribe() {
    co_return co_await channel_subscriber_->subscribe();
}

asio::awaitable<Result<>> Acceptor::run_accept_loop(AcceptorPtr self, TransportListenerPtr listener) {
    // Fetched once: the object refers to the coroutine's live cancellation state, so the checks
    // below see a stop that arrives later.
    const auto state = co_await asio::this_coro::cancellation_state;
    auto backoff = kAcceptBackoffInitial;
    for (;;) {
        auto accepted = co_await listener->next();
        // Tested before the result, so that an accept broken off by the stop is not logged as an
        // error. A connection that arrives together with the stop is dropped.
        if (cancelled(state)) break;
        if (!accepted) {
            KLOG_ERROR_LIMITED(kTarget, "Error listening for new connection: {}", accepted.error().display());
            // One client's failed handshake neither pauses the loop nor changes the backoff
            // reached so far.
            if (accepted.error().tag() == ErrorTag::AcceptTlsConnectionFailed) continue;
            // A lasting failure (no file descriptors left) fails every call at
            // once: pace the retries, and let the stop signal in meanwhile.
            co_await self->pause_(backoff);
            if (cancelled(state)) break;
            // Doubled after the pause, so a run of failures waits 100, 200, 400, 800 and then 1000
            // ms each time, as the cap cuts 1600 down.
            backoff = std::min(backoff * 2, kAcceptBackoffMax);
            continue;
        }
        backoff = kAcceptBackoffInitial;
        auto channel = co_await Channel::make(std::move(accepted->stream), std::move(accepted->peer),
                                              self->session());
        // The next accept waits until the channel has been handed to the subscribers.
        co_await self->channel_subscriber_->notify(std::move(channel));
    }
    // The loop is left by a break on cancellation, so the outcome is an error; handle_stop()
    // relies on that.
    co_return fail(ErrorTag::NetworkServiceStopped);
}

asio::awaitable<void> Acceptor::handle_stop(AcceptorPtr self, Result<> outcome) {
    if (outcome) invariant_failure("Acceptor task should never complete without error status");
    // Runs after the loop has ended, so no channel follows this error from the same run.
    co_await self->channel_subscriber_->notify(fail(outcome.error()));
}

}  // namespace korvel::net
