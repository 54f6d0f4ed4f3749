// The node's list of protocol constructors, each with the session kinds it
// applies to. Registration order is attachment and start order.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/system/async_mutex.hpp"

namespace korvel::net {

// Builds one protocol instance for a channel; it subscribes to its messages
// while it is built but starts nothing. Fails only when the channel has
// already stopped.
using ProtocolConstructor = std::function<asio::awaitable<Result<ProtocolBasePtr>>(ChannelPtr, P2pPtr)>;

class ProtocolRegistry {
public:
    asio::awaitable<void> register_protocol(SessionKindMask selector, ProtocolConstructor constructor);

    // Builds, in registration order, every protocol whose selector shares a bit
    // with `kind`; the first constructor that fails ends it with its error.
    // Registrations wait for a running attachment.
    asio::awaitable<Result<std::vector<ProtocolBasePtr>>> attach(SessionKindMask kind,
                                                                 ChannelPtr channel, P2pPtr p2p);

private:
    system::AsyncLocked<std::vector<std::pair<SessionKindMask, ProtocolConstructor>>> constructors_;
};

}  // namespace korvel::net
