// Turns a listen URL into a running accept loop: every accepted connection
// becomes a channel, which is published to the subscribers. The inbound
// session keeps one acceptor per listen URL and starts the channels itself.
//
// Lifetime: shared by its session and, while it runs, by its accept task; the
// listener (and for Tor the control connection that keeps the onion service
// published) lives inside that task and closes when it ends. Channels already
// made live on after `stop`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Acceptor;
using AcceptorPtr = std::shared_ptr<Acceptor>;

class Acceptor : public std::enable_shared_from_this<Acceptor> {
public:
    // Waits out the pause after a failed accept. Tests inject one to see the pauses.
    using Pause = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

    // An acceptor with no session yet; `pause` is a timer by default.
    static AcceptorPtr make(Pause pause = {});

    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // The session that every accepted channel refers to; set before `start`.
    void set_session(WeakSessionPtr session);

    // Listens with the transport the URL's scheme names (tcp, tls, tcp+tls,
    // tor, tor+tls) and spawns the accept loop; returns once it runs.
    // UnsupportedTransport for any other scheme, BindFailed when the listener
    // cannot be made, or the Tor set-up's failure; each is logged at error
    // level with the URL.
    // TLS server handshakes are bounded by the session node's
    // channel_handshake_seconds.
    asio::awaitable<Result<>> start(Url url, system::ExecutorPtr executor);

    // Runs the accept loop over a listener that is already bound. A failed
    // accept is retried after a pause that doubles from 100 ms up to 1 s and
    // starts again after a success; a failed TLS handshake, which was one
    // client's, is not paused for.
    void accept(TransportListenerPtr listener, const system::ExecutorPtr& executor);

    // Ends the accept loop; every subscriber then receives NetworkServiceStopped once.
    void stop();

    // Each accepted channel, then the error with which the loop ended.
    asio::awaitable<system::Subscription<Result<ChannelPtr>>> subscribe();

private:
    explicit Acceptor(Pause pause);

    WeakSessionPtr session() const;
    static asio::awaitable<Result<>> run_accept_loop(AcceptorPtr self, TransportListenerPtr listener);
    static asio::awaitable<void> handle_stop(AcceptorPtr self, Result<> outcome);

    Pause pause_;
    // Held only to copy the handle.
    mutable std::mutex session_mutex_;
    WeakSessionPtr session_;
    system::SubscriberPtr<Result<ChannelPtr>> channel_subscriber_;
    system::StoppableTaskPtr task_;
};

}  // namespace korvel::net
