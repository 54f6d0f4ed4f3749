#include "korvel/net/session/outbound_session.hpp"

namespace korvel::net {

OutboundSessionPtr OutboundSession::make(std::weak_ptr<P2p> p2p) {
    return OutboundSessionPtr(new OutboundSession(std::move(p2p)));
}

// The session's own work is not part of this shell yet.
asio::awaitable<Result<>> OutboundSession::start(system::ExecutorPtr) { co_return Result<>{}; }

asio::awaitable<void> OutboundSession::stop() { co_return; }

}  // namespace korvel::net
