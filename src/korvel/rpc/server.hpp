// The JSON-RPC server: one listener, one task per connection, one request per
// read. It knows no methods; its handler decides every reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "korvel/error/error.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/rpc/constants.hpp"
#include "korvel/rpc/request_handler.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/url/url.hpp"

namespace korvel::rpc {

struct ServerOptions {
    // A connection that sends no request for this long is closed (tests shorten it).
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
};

// Listens on `url` with the transport its scheme names (tcp, tls, tcp+tls, tor,
// tor+tls, unix) and serves every connection. Ends with an Error when the server
// cannot start (UnsupportedTransport, BindFailed, a Tor or TLS set-up failure),
// each logged at error level with the URL and the reason, else with success once
// the accept loop has ended.
boost::asio::awaitable<Result<>> listen_and_serve(Url url, RequestHandlerPtr handler,
                                                  system::ExecutorPtr executor,
                                                  ServerOptions options = {});

// Accepts connections and serves each in a task of its own; an exception that
// escapes one is logged and ends that connection only. A failed accept is
// followed by a growing pause, one client's failed TLS handshake by nothing: the
// loop goes on until it is cancelled, and then yields success.
boost::asio::awaitable<Result<>> run_accept_loop(net::TransportListenerPtr listener,
                                                 RequestHandlerPtr handler,
                                                 system::ExecutorPtr executor,
                                                 ServerOptions options = {});

// One connection: read one request, answer it, repeat; ends when the peer closes,
// sends nothing for the idle time-out, a read or a write fails, or a read is not
// exactly one request (then with no reply).
boost::asio::awaitable<void> accept(net::TransportStreamPtr stream, Url peer,
                                    RequestHandlerPtr handler, ServerOptions options = {});

}  // namespace korvel::rpc
