/*
 * Sets up the listening socket, starts the two fan-out tasks and turns each accepted connection
 * into a client task. Control runs from make to start and on to listen, whose loop accepts, counts
 * the connection against its address and passes it to hand_over, directly or after a TLS handshake
 * in a task of its own. The client directory and the seen filter are shared with the fan-out
 * tasks, and each client gets its own lane into the inbox that the message task reads. Trouble
 * with one connection is logged and ends only that connection.
 */
#include "veyd/irc/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/asio_error.hpp"
#include "korvel/text/text.hpp"
#include "korvel/util/path.hpp"
#include "veyd/irc/client_task.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/queued_broadcast.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/irc/task_failure.hpp"
#include "veyd/irc/tls_config.hpp"

namespace veyd2::irc {

namespace {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using korvel::Error;
using korvel::ErrorTag;
using korvel::IoErrorKind;
using korvel::Result;
using korvel::fail;
using korvel::net::io_error_from;
using tcp = asio::ip::tcp;

std::string endpoint_text(const tcp::endpoint& ep) { return korvel::text::socket_addr_display(ep.data()); }

// An Error made of an I/O error keeps only its kind. Where the kind alone says
// nothing (a resolver's failure), the error's own text goes along.
Error listener_error(const error_code& ec) {
    // An error with a system error number, or one without a message, keeps its kind; one that has
    // only a message becomes a Custom error carrying that text.
    const korvel::IoError io = io_error_from(ec);
    if (io.os_error() || !io.message()) return Error(io);
    return Error(ErrorTag::Custom, io.display());
}

// Both optional settings must be set, which setup_listener checks before it calls this.
Result<std::shared_ptr<asio::ssl::context>> tls_from_settings(const Args& settings) {
    auto key = korvel::util::path::expand_path(*settings.irc_tls_secret);
    if (!key) return fail(key.error());
    auto cert = korvel::util::path::expand_path(*settings.irc_tls_cert);
    if (!cert) return fail(cert.error());
    return make_tls_context(key->string(), cert->string());
}

}  // namespace

struct IrcServer::Listener {
    tcp::acceptor acceptor;
    // Null means plain connections. Shared, so that a handshake task can hold the context as well.
    std::shared_ptr<asio::ssl::context> tls;
};

Result<IrcServer> IrcServer::make(Args settings, std::shared_ptr<PeerBroadcast> p2p,
                                  std::shared_ptr<GraphRoot> model, std::shared_ptr<EventSource> view,
                                  std::shared_ptr<UnreadSource> unread_events,
                                  ClientDirectoryPtr clients, IrcLimits limits) {
    IrcServer server;
    server.settings_.emplace(std::move(settings));
    server.limits_ = limits;
    server.unregistered_ = std::make_shared<UnregisteredConnections>(limits.unregistered_per_address);
    server.p2p_ = std::move(p2p);
    server.model_ = std::move(model);
    server.view_ = std::move(view);
    server.unread_events_ = std::move(unread_events);
    server.clients_ = std::move(clients);
    server.seen_ = std::make_shared<IrcSeen>();
    // listen fulfils this promise, and a promise takes a value only once, so start may run only
    // once per server. The shared future lets several callers wait for the same address.
    server.bound_promise_ = std::make_shared<std::promise<std::optional<tcp::endpoint>>>();
    server.bound_ = server.bound_promise_->get_future().share();
    return server;
}

asio::awaitable<Result<void>> IrcServer::start(korvel::system::ExecutorPtr executor) {
    // The sender is copied on to the connections through listen, while the receiver goes to the
    // message task alone.
    auto [sender, receiver] = fair_inbox(limits_.pending_messages_per_client);
    auto window = std::make_shared<DeliveryWindow>(limits_.local_messages_in_flight);
    auto to_peers = queued_broadcast(executor->new_strand(), p2p_, BROADCASTS_WAITING);
    // Both fan-out tasks get shared pointers and no reference to this server, so they do not
    // depend on its lifetime. They are detached: their results are dropped, and they go on even
    // when listen returns.
    asio::co_spawn(executor->new_strand(),
                   listen_to_msgs(std::move(to_peers), model_, seen_, std::move(receiver),
                                  clients_, std::move(window)),
                   asio::detached);
    asio::co_spawn(executor->new_strand(), listen_to_view(view_, seen_, clients_),
                   asio::detached);
    co_return co_await listen(std::move(sender), std::move(executor));
}

asio::awaitable<Result<IrcServer::Listener>> IrcServer::setup_listener(asio::any_io_executor ex) {
    const korvel::Url& url = settings_->irc_listen;
    const auto host = url.host();
    const auto port = url.port();
    if (!host || !port) co_return fail(Error::io(IoErrorKind::InvalidInput));
    std::string name(*host);
    // An IPv6 host stands in brackets in a URL, but the resolver wants it bare: "[::1]" becomes
    // "::1". The size test also keeps front and back off an empty string.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

    tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(name, std::to_string(*port),
                                                          asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail(listener_error(rec));
    // A successful lookup without addresses is caught here, because the first result is used below
    // without another check.
    if (results.empty()) co_return fail(Error::io(IoErrorKind::AddrNotAvailable));

    Listener listener{tcp::acceptor(ex), nullptr};
    // Only the first address is used: a name that resolves to both an IPv6 and an IPv4 address
    // listens on whichever comes first.
    const tcp::endpoint endpoint = results.begin()->endpoint();
    error_code ec;
    // Each step runs only if the ones before it succeeded, so ec holds the first failure at the
    // end. The order matters: an option needs an open socket, and reuse_address must be set before
    // bind to have an effect on it.
    listener.acceptor.open(endpoint.protocol(), ec);
    if (!ec) listener.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.acceptor.bind(endpoint, ec);
    if (!ec) listener.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return fail(listener_error(ec));

    // Any other scheme leaves tls null and listens in plain text. The port is bound by now; an
    // error return destroys the listener, which closes it again.
    if (url.scheme() == "tls") {
        if (!settings_->irc_tls_secret || !settings_->irc_tls_cert) {
            KLOG_ERROR(SERVER_TARGET,
                       "[IRC SERVER] To listen using TLS, please set irc_tls_secret and "
                       "irc_tls_cert in your config file.");
            co_return fail(ErrorTag::KeypairPathNotFound);
        }
        auto tls = tls_from_settings(*settings_);
        if (!tls) co_return fail(tls.error());
        listener.tls = std::move(*tls);
    }
    co_return listener;
}

asio::awaitable<Result<void>> IrcServer::listen(InboxSender notifier, korvel::system::ExecutorPtr executor) {
    // The acceptor and the retry pause run on this task's executor, while each accepted socket
    // gets a strand of its own.
    auto ex = co_await asio::this_coro::executor;
    auto set_up = co_await setup_listener(ex);
    if (!set_up) {
        // Without this value, whoever waits on bound() after a failed set-up would go on waiting.
        bound_promise_->set_value(std::nullopt);
        co_return fail(set_up.error());
    }
    Listener listener = std::move(*set_up);
    // The address is read back from the socket, so a configured port 0 is reported as the port the
    // system picked.
    bound_promise_->set_value(listener.acceptor.local_endpoint());
    KLOG_INFO(SERVER_TARGET, "[IRC SERVER] listening on {}", settings_->irc_listen.str());

    auto backoff = ACCEPT_BACKOFF_INITIAL;
    for (;;) {
        // The strand is bound before the accept, so that the handlers of one connection run one at
        // a time while connections do not hold up each other.
        tcp::socket socket(executor->new_strand());
        auto [ec] = co_await listener.acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        // Whoever runs the server may stop it by cancelling this task.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            // Cancellation is looked at before ec, because a cancelled accept also reports an
            // error and would otherwise be logged and retried.
            co_return fail(ErrorTag::NetworkServiceStopped);
        }
        if (ec) {
            KLOG_ERROR_LIMITED(SERVER_TARGET, "[IRC SERVER] Failed accepting new connections: {}",
                       io_error_from(ec).display());
            // A failing accept (no descriptors left, say) is retried after a pause, not at once.
            asio::steady_timer pause(ex, backoff);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            // The pause doubles with each failure in a row, up to the limit: starting from p, the
            // waits are p, 2p, 4p and so on.
            backoff = std::min(backoff * 2, std::chrono::milliseconds(ACCEPT_BACKOFF_MAX));
            continue;
        }
        // A successful accept ends the run of failures, so the next one starts with the short
        // pause again.
        backoff = ACCEPT_BACKOFF_INITIAL;
        // Replies and deliveries go out as they are made, not held back for
        // an acknowledgement of the previous ones.
        error_code nodelay_ec;
        // The error is ignored on purpose: without the option the connection still works, only
        // with more delay.
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        error_code peer_ec;
        // A client may be gone already. With an error code the call then returns an empty
        // endpoint, where the throwing form would end the accept loop.
        const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
        const std::string address = endpoint_text(peer);
        // The key is the address without the port, since the port differs between connections of
        // one host and would give each a count of its own.
        auto slot = unregistered_->admit(peer.address().to_string());
        if (!slot) {
            KLOG_DEBUG(SERVER_TARGET, "[IRC SERVER] Too many unregistered connections from {}, closing {}",
                       peer.address().to_string(), address);
            // The socket goes out of scope here, which closes the connection without a reply.
            continue;
        }

        if (!listener.tls) {
            // This does not wait for the client's lifetime: process_connection spawns the client
            // task and returns, so the loop soon accepts again.
            co_await hand_over(std::move(socket), address, notifier, std::move(slot));
            continue;
        }
        // The handshake runs in the connection's own task, bounded, so that a
        // client that never completes it holds up no one else.
        auto strand = socket.get_executor();
        // The strand was taken from the socket beforehand, as the socket is moved into the stream
        // here. The task holds the TLS context and the slot itself, but it reaches the server
        // through this, so the server must stay in place while handshakes run.
        asio::co_spawn(
            strand,
            [this, stream = TlsStream(std::move(socket), *listener.tls), tls = listener.tls, address,
             notifier, slot = std::move(slot)]() mutable -> asio::awaitable<void> {
                asio::steady_timer limit(co_await asio::this_coro::executor, TLS_HANDSHAKE_TIMEOUT);
                // The first operation to finish wins and the other is cancelled. The operator
                // waits for the first one that does not throw, so as_tuple matters: a failed
                // handshake comes back as a value and ends the race at once, not after the time
                // limit.
                auto outcome = co_await (
                    stream.async_handshake(asio::ssl::stream_base::server,
                                           asio::as_tuple(asio::use_awaitable)) ||
                    limit.async_wait(asio::as_tuple(asio::use_awaitable)));
                std::optional<korvel::IoError> failure;
                // Index 1 is the timer, index 0 the handshake with its error code.
                if (outcome.index() == 1) {
                    failure = korvel::IoError(IoErrorKind::TimedOut);
                } else if (auto [hec] = std::get<0>(outcome); hec) {
                    // The I/O error itself, not an Error made of it: that keeps only
                    // the kind, and the TLS library's reason is what tells.
                    failure = io_error_from(hec);
                }
                if (failure) {
                    KLOG_ERROR_LIMITED(SERVER_TARGET, "[IRC SERVER] Failed accepting TLS connection: {}",
                               failure->display());
                    co_return;
                }
                co_await hand_over(std::move(stream), address, notifier, std::move(slot));
            },
            [address](std::exception_ptr e) {
                // A null pointer means a normal end. Cancellation, which hand_over passes on, is
                // not logged as a failure.
                if (e && !is_cancellation(e)) {
                    KLOG_ERROR_LIMITED(SERVER_TARGET, "[IRC SERVER] Failed processing connection {}: {}", address,
                               exception_text(e));
                }
            });
    }
}

template <class Stream>
asio::awaitable<void> IrcServer::hand_over(Stream stream, std::string address, InboxSender notifier,
                                           UnregisteredSlot slot) {
    std::optional<Result<void>> done;
    std::exception_ptr failure;
    try {
        done = co_await process_connection(std::move(stream), address, std::move(notifier), std::move(slot));
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation must reach the caller: for a plain connection that is the accept loop, which
    // has to stop as well.
    if (failure && is_cancellation(failure)) std::rethrow_exception(failure);
    if (failure) {
        KLOG_ERROR_LIMITED(SERVER_TARGET, "[IRC SERVER] Failed processing connection {}: {}", address,
                   exception_text(failure));
    } else if (!*done) {
        KLOG_ERROR_LIMITED(SERVER_TARGET, "[IRC SERVER] Failed processing connection {}: {}", address,
                   done->error().display());
    }
}

template <class Stream>
asio::awaitable<Result<void>> IrcServer::process_connection(Stream stream, std::string address,
                                                            InboxSender notifier, UnregisteredSlot slot) {
    // The id from the directory ties the parts together: the mailbox is subscribed under it, and
    // the inbox lane below is opened for it.
    auto [id, mailbox] = clients_->subscribe();
    auto config = IrcConfig::make(*settings_);
    if (!config) {
        // No client task will exist to give the subscription back, so it is dropped here.
        clients_->unsubscribe(id);
        co_return fail(config.error());
    }
    // The address is copied because the log line below still needs it. The slot moves into the
    // client, so the connection keeps counting as unregistered after this function returns.
    ClientParts parts{
        address,
        std::move(*config),
        id,
        clients_,
        std::move(mailbox),
        unread_events_,
        notifier.lane(id),
        std::move(slot),
        limits_,
    };
    spawn_client(std::move(stream), std::move(parts));
    KLOG_INFO_LIMITED(SERVER_TARGET, "[IRC SERVER] Accept new connection: {}", address);
    co_return Result<void>{};
}

}  // namespace veyd2::irc
