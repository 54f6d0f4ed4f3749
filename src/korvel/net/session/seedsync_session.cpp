#include "korvel/net/session/seedsync_session.hpp"

namespace korvel::net {

SeedSyncSessionPtr SeedSyncSession::make(std::weak_ptr<P2p> p2p) {
    return SeedSyncSessionPtr(new SeedSyncSession(std::move(p2p)));
}

// Dialling the seeds is not part of this shell yet.
asio::awaitable<Result<>> SeedSyncSession::start(system::ExecutorPtr) { co_return Result<>{}; }

}  // namespace korvel::net
