// The session that holds the configured peers (`peers`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/system/executor.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class P2p;
class ManualSession;
using ManualSessionPtr = std::shared_ptr<ManualSession>;

class ManualSession {
public:
    static ManualSessionPtr make(std::weak_ptr<P2p> p2p);

    // Starts the connect loop of one configured peer.
    asio::awaitable<void> connect(Url url, system::ExecutorPtr executor);
    asio::awaitable<void> stop();

private:
    explicit ManualSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}
    std::weak_ptr<P2p> p2p_;
};

}  // namespace korvel::net
