// Dials one peer URL with the transport its scheme names and hands back a new
// channel over the connection. The sessions that make outbound connections
// each own one; calls are independent and may run at the same time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Connector {
public:
    // `session` goes, as a copy, into every channel this connector makes.
    Connector(SettingsPtr settings, WeakSessionPtr session);

    // A channel to the peer, not started yet, whose address is `url` as given.
    // UnsupportedTransport for a scheme that names no dialing transport;
    // ConnectFailed (after an error log) when the dial cannot start or fails,
    // a TCP dial being bounded by connect_timeout_seconds; a failed TLS
    // handshake as its own error, unlogged.
    asio::awaitable<Result<ChannelPtr>> connect(Url url) const;

    // `connect` for a transport name already taken from the URL.
    asio::awaitable<Result<ChannelPtr>> connect_channel(Url url, TransportName name,
                                                        std::chrono::seconds timeout) const;

private:
    SettingsPtr settings_;
    WeakSessionPtr session_;
};

}  // namespace korvel::net
