#include "korvel/net/session/inbound_session.hpp"

namespace korvel::net {

InboundSessionPtr InboundSession::make(std::weak_ptr<P2p> p2p) {
    return InboundSessionPtr(new InboundSession(std::move(p2p)));
}

// The session's own work is not part of this shell yet.
asio::awaitable<Result<>> InboundSession::start(system::ExecutorPtr) { co_return Result<>{}; }

asio::awaitable<void> InboundSession::stop() { co_return; }

}  // namespace korvel::net
