// The bytes a connection has sent and not yet handed on as lines, and the
// reading of the next line from them. Used by one coroutine at a time, on the
// connection's strand (client_task.cpp includes it; nothing else does).
//
// A plain socket (in non-blocking mode) is read only once it is readable,
// into a buffer of the thread's, so that an idle connection holds no read
// buffer at all; a TLS stream is read into the line buffer itself.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/error/io_error.hpp"
#include "korvel/net/transport/asio_error.hpp"
#include "korvel/text/utf8.hpp"
#include "veyd/irc/constants.hpp"

namespace veyd2::irc {

namespace asio = boost::asio;

// What one read yields: a line with its LF, the last bytes before the end of
// the stream (without LF, possibly empty), a line over the cap, or an error.
// The text stays valid until the next read.
struct ReadLine {
    enum class Kind { Line, End, TooLong, Failed };
    Kind kind = Kind::Line;
    std::string_view line;
    std::optional<korvel::IoError> error;

    static ReadLine of(Kind kind, std::string_view line = {}) { return {kind, line, {}}; }
    static ReadLine failed(korvel::IoError e) { return {Kind::Failed, {}, std::move(e)}; }
};

template <class Stream>
class LineInput {
public:
    asio::awaitable<ReadLine> read_line(Stream& stream) {
        for (;;) {
            const std::string_view rest = std::string_view(buffer_).substr(used_);
            const auto lf = rest.find('\n');
            if (lf != std::string_view::npos) {
                if (lf > MAX_INPUT_LINE_BYTES) co_return ReadLine::of(ReadLine::Kind::TooLong);
                used_ += lf + 1;
                co_return checked(ReadLine::of(ReadLine::Kind::Line, rest.substr(0, lf + 1)));
            }
            if (rest.size() > MAX_INPUT_LINE_BYTES) co_return ReadLine::of(ReadLine::Kind::TooLong);
            compact();
            const boost::system::error_code ec = co_await read_more(stream);
            if (korvel::net::is_end_of_stream(ec)) {
                used_ = buffer_.size();
                co_return checked(ReadLine::of(ReadLine::Kind::End, buffer_));
            }
            if (ec) co_return ReadLine::failed(korvel::net::io_error_from(ec));
        }
    }

private:
    using tcp = asio::ip::tcp;

    static ReadLine checked(ReadLine r) {
        if (korvel::text::check_utf8(r.line)) {
            return ReadLine::failed(
                korvel::IoError(korvel::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
        }
        return r;
    }

    // Drops what has been handed on; an emptied buffer gives its memory back.
    void compact() {
        buffer_.erase(0, used_);
        used_ = 0;
        if (buffer_.empty()) std::string().swap(buffer_);
    }

    // Appends what the stream has to the buffer, waiting while it has nothing.
    asio::awaitable<boost::system::error_code> read_more(Stream& stream) {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            for (;;) {
                thread_local std::array<char, READ_CHUNK_BYTES> chunk;
                boost::system::error_code ec;
                const std::size_t n = stream.read_some(asio::buffer(chunk), ec);
                if (!ec) {
                    buffer_.append(chunk.data(), n);
                    co_return ec;
                }
                if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
                auto [wait_ec] = co_await stream.async_wait(tcp::socket::wait_read,
                                                            asio::as_tuple(asio::use_awaitable));
                if (wait_ec) co_return wait_ec;
            }
        } else {
            const std::size_t had = buffer_.size();
            buffer_.resize(had + READ_CHUNK_BYTES);
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer_.data() + had, READ_CHUNK_BYTES),
                                                           asio::as_tuple(asio::use_awaitable));
            buffer_.resize(had + n);
            co_return ec;
        }
    }

    std::string buffer_;
    std::size_t used_ = 0;  // bytes at the front already handed on
};

}  // namespace veyd2::irc
