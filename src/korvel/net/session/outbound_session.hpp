// The session that keeps the outbound slots filled from the hosts store.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class P2p;
class OutboundSession;
using OutboundSessionPtr = std::shared_ptr<OutboundSession>;

class OutboundSession {
public:
    static OutboundSessionPtr make(std::weak_ptr<P2p> p2p);

    asio::awaitable<Result<>> start(system::ExecutorPtr executor);
    asio::awaitable<void> stop();

private:
    explicit OutboundSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}
    std::weak_ptr<P2p> p2p_;
};

}  // namespace korvel::net
