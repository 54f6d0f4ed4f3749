// A server on a loopback port (port 0) that answers one connection at a time
// with fixed bytes: it writes them, ends its sending side and reads until the
// other side closes, so that the other side never meets a reset before it has
// read them all. For the targets whose parsers read from a TCP socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace veyd_fuzz {

class ScriptedPeer {
public:
    explicit ScriptedPeer(boost::asio::io_context& io);

    boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

    // Serves the next connection with `reply`, which must outlive the call.
    boost::asio::awaitable<void> serve(std::span<const std::uint8_t> reply);
    // Ends a serve that still waits for its connection.
    void stop_waiting() { acceptor_.cancel(); }

private:
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace veyd_fuzz
