// The TLS listener: server handshakes never run inside `next`. Each accepted
// connection does its handshake in a task of its own, bounded in time, and
// hands its outcome back through a channel, so one silent client cannot hold
// up the peers behind it.
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/tls/tls_stream.hpp"

namespace korvel::net {

namespace {

using Outcome = std::optional<Result<Accepted>>;
using Ready = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

asio::awaitable<boost::system::error_code> bounded_handshake(TlsSocket& stream,
                                                             std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(stream.get_executor(), limit);
    auto outcome = co_await (tls_handshake(stream, asio::ssl::stream_base::server) ||
                             timer.async_wait(use_nothrow));
    if (outcome.index() == 1) co_return make_error_code(boost::system::errc::timed_out);
    co_return std::get<0>(outcome);
}

// Runs on the connection's strand.
asio::awaitable<void> serve_handshake(std::shared_ptr<Ready> ready,
                                      std::shared_ptr<asio::ssl::context> server, TcpSocket socket,
                                      Url peer, std::chrono::milliseconds limit,
                                      Result<std::string> local) {
    auto stream = std::make_unique<TlsStream>(std::move(socket), *server);
    const auto ec = co_await bounded_handshake(stream->stream(), limit);
    Outcome outcome;
    if (!ec) {
        outcome = Accepted{std::move(stream), std::move(peer)};
    } else {
        KLOG_ERROR_LIMITED("net::tcp", "Error wrapping the connection {} with tls: {}", peer.str(),
                   io_error_from(ec).display());
        if (local) {
            outcome = fail(Error(ErrorTag::AcceptTlsConnectionFailed, std::move(*local)));
        } else {
            outcome = fail(local.error());
        }
    }
    // A closed channel means the listener is gone; the connection goes with it.
    co_await ready->async_send(boost::system::error_code{}, std::move(outcome), use_nothrow);
}

class TlsListener final : public TransportListener {
public:
    TlsListener(std::unique_ptr<TcpListener> tcp, std::shared_ptr<asio::ssl::context> server,
                std::chrono::milliseconds limit)
        : tcp_(std::move(tcp)),
          server_(std::move(server)),
          limit_(limit),
          ready_(std::make_shared<Ready>(tcp_->acceptor().get_executor())) {}

    ~TlsListener() override { ready_->close(); }

    asio::awaitable<Result<Accepted>> next() override {
        for (;;) {
            auto socket = tcp_->new_socket();
            Endpoint peer;
            auto [order, accept_ec, ready_ec, outcome] =
                co_await asio::experimental::make_parallel_group(
                    tcp_->acceptor().async_accept(socket, peer, asio::deferred),
                    ready_->async_receive(asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            // Both may have completed; neither outcome may be lost.
            if (!accept_ec) start_handshake(std::move(socket), peer);
            if (!ready_ec) co_return std::move(*outcome);
            if (accept_ec == asio::error::operation_aborted) co_return fail(error_from(accept_ec));
            if (accept_ec) {
                auto failed = tcp_->take(accept_ec, std::move(socket), peer);
                co_return fail(failed.error());
            }
        }
    }

private:
    void start_handshake(TcpSocket socket, const Endpoint& peer) {
        auto url = socket_addr_to_url(peer, "tcp+tls");
        if (!url) {
            asio::co_spawn(socket.get_executor(), deliver(ready_, fail(url.error())), asio::detached);
            return;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor,
                       serve_handshake(ready_, server_, std::move(socket), std::move(*url), limit_,
                                       tcp_->local_address_text()),
                       asio::detached);
    }

    static asio::awaitable<void> deliver(std::shared_ptr<Ready> ready, Result<Accepted> outcome) {
        co_await ready->async_send(boost::system::error_code{}, Outcome(std::move(outcome)),
                                   use_nothrow);
    }

    std::unique_ptr<TcpListener> tcp_;
    std::shared_ptr<asio::ssl::context> server_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<Ready> ready_;
};

}  // namespace

TransportListenerPtr make_tls_listener(std::unique_ptr<TcpListener> listener,
                                       std::shared_ptr<asio::ssl::context> server,
                                       std::chrono::milliseconds handshake_timeout) {
    return std::make_unique<TlsListener>(std::move(listener), std::move(server), handshake_timeout);
}

}  // namespace korvel::net
