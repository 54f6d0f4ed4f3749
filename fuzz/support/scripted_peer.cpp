/*
 * Listens on a loopback port picked by the system and plays a fixed reply to one accepted
 * connection per serve call, as a coroutine on the caller's io_context.
 */
#include "support/scripted_peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace veyd_fuzz {

namespace asio = boost::asio;
using asio::ip::tcp;

ScriptedPeer::ScriptedPeer(asio::io_context& io)
    : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

asio::awaitable<void> ScriptedPeer::serve(std::span<const std::uint8_t> reply) {
    // Errors come back as values, so a cancelled accept or a client that closes during the write
    // ends the coroutine without an exception.
    const auto token = asio::as_tuple(asio::use_awaitable);
    auto [accept_ec, socket] = co_await acceptor_.async_accept(token);
    if (accept_ec) co_return;
    co_await asio::async_write(socket, asio::buffer(reply.data(), reply.size()), token);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 512> drained;
    for (;;) {
        auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(drained), token);
        if (read_ec) co_return;
    }
}

}  // namespace veyd_fuzz
