// The session that accepts peers on the `inbound` URLs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class P2p;
class InboundSession;
using InboundSessionPtr = std::shared_ptr<InboundSession>;

class InboundSession {
public:
    static InboundSessionPtr make(std::weak_ptr<P2p> p2p);

    asio::awaitable<Result<>> start(system::ExecutorPtr executor);
    asio::awaitable<void> stop();

private:
    explicit InboundSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}
    std::weak_ptr<P2p> p2p_;
};

}  // namespace korvel::net
