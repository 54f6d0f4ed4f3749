#include "korvel/net/session/manual_session.hpp"

namespace korvel::net {

ManualSessionPtr ManualSession::make(std::weak_ptr<P2p> p2p) {
    return ManualSessionPtr(new ManualSession(std::move(p2p)));
}

// The peer connect loops are not part of this shell yet.
asio::awaitable<void> ManualSession::connect(Url, system::ExecutorPtr) { co_return; }

asio::awaitable<void> ManualSession::stop() { co_return; }

}  // namespace korvel::net
