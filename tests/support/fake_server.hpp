// A loopback TCP server that runs a scripted exchange on every connection, for
// the cases a real program cannot produce (a control port that answers
// garbage, a SOCKS server that refuses).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace veyd_test {

class FakeServer {
public:
    using Handler = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

    FakeServer(boost::asio::any_io_executor executor, Handler handler);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
};

}  // namespace veyd_test
