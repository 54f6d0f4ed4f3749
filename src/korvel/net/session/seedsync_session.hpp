// The start-up bootstrap of the hosts store from the configured seeds.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class P2p;
class SeedSyncSession;
using SeedSyncSessionPtr = std::shared_ptr<SeedSyncSession>;

class SeedSyncSession {
public:
    static SeedSyncSessionPtr make(std::weak_ptr<P2p> p2p);

    // Always succeeds.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor);

private:
    explicit SeedSyncSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}
    std::weak_ptr<P2p> p2p_;
};

}  // namespace korvel::net
