// A TransportStream over an Asio stream whose executor is a strand. Every
// operation is started on that strand, which is what lets a TLS stream take
// one read and one write from two tasks at once.
// Included by the transports' sources only.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvel/net/transport/asio_error.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/system/on_strand.hpp"

namespace korvel::net {

inline constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// Close::run(stream) ends our direction of the stream; it runs on the strand.
template <class Stream, class Close>
class SocketStream final : public TransportStream {
public:
    template <class... Args>
    explicit SocketStream(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> buffer) override {
        return system::on_strand(stream_.get_executor(), do_read(buffer));
    }
    asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> buffer) override {
        return system::on_strand(stream_.get_executor(), do_write(buffer));
    }
    asio::awaitable<Result<void>> close() override {
        return system::on_strand(stream_.get_executor(), Close::run(stream_));
    }
    asio::awaitable<void> abort() override {
        (void)co_await system::on_strand(stream_.get_executor(), do_abort());
    }

    Stream& stream() { return stream_; }

private:
    asio::awaitable<Result<std::size_t>> do_read(std::span<std::byte> buffer) {
        // Asio waits for a new readiness event after a read that found the end,
        // and none comes: the end has to be remembered.
        if (ended_) co_return 0;
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                        use_nothrow);
        if (ec && is_end_of_stream(ec)) {
            ended_ = true;
            co_return 0;
        }
        if (ec) co_return fail(error_from(ec));
        co_return n;
    }
    asio::awaitable<Result<std::size_t>> do_write(std::span<const std::byte> buffer) {
        auto [ec, n] = co_await stream_.async_write_some(
            asio::buffer(buffer.data(), buffer.size()), use_nothrow);
        if (ec) co_return fail(error_from(ec));
        co_return n;
    }

    asio::awaitable<Result<void>> do_abort() {
        boost::system::error_code ec;
        stream_.lowest_layer().close(ec);
        if (ec) co_return fail(error_from(ec));
        co_return Result<void>{};
    }

    Stream stream_;
    bool ended_ = false;  // touched on the strand only
};

// A plain socket ends its direction by shutting down its sending side.
struct ShutdownSend {
    template <class Socket>
    static asio::awaitable<Result<void>> run(Socket& socket) {
        boost::system::error_code ec;
        socket.shutdown(Socket::shutdown_send, ec);
        if (ec) co_return fail(error_from(ec));
        co_return Result<void>{};
    }
};

}  // namespace korvel::net
