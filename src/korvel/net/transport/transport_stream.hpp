// The one type of every live connection, whatever its transport, and the
// listener interface that hands them out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

namespace asio = boost::asio;

// One owned bidirectional byte stream: plain TCP, TLS over TCP, a SOCKS5 stream,
// TLS over a SOCKS5 stream, or a Unix stream. Every operation runs on the
// stream's own strand, so one read and one write may be in flight at the same
// time from two tasks; two reads (or two writes) at once are the caller's fault.
class TransportStream {
public:
    virtual ~TransportStream() = default;
    // Reads at least one byte; 0 means that the peer has ended the stream.
    virtual asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> buffer) = 0;
    // Takes some bytes (possibly fewer than offered); taken bytes reach the peer
    // without a flush.
    virtual asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> buffer) = 0;
    // Nothing is buffered above the socket, so there is nothing to push.
    virtual asio::awaitable<Result<void>> flush();
    // Ends our direction of the stream (TLS: after its closing alert).
    virtual asio::awaitable<Result<void>> close() = 0;
    // Closes the connection at once, without any closing exchange: a pending
    // read or write ends with an error, and nothing more passes. A stream
    // with no connection of its own has nothing to do.
    virtual asio::awaitable<void> abort();
};
using TransportStreamPtr = std::unique_ptr<TransportStream>;

// The read side of a split stream; owned by one reader at a time.
class ReadHalf {
public:
    explicit ReadHalf(std::shared_ptr<TransportStream> stream) : stream_(std::move(stream)) {}
    asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> buffer);
    // Fills the whole buffer; a stream that ends first is Io UnexpectedEof.
    asio::awaitable<Result<void>> read_exact(std::span<std::byte> buffer);

private:
    std::shared_ptr<TransportStream> stream_;
};

// The write side of a split stream; owned by one writer at a time.
class WriteHalf {
public:
    explicit WriteHalf(std::shared_ptr<TransportStream> stream) : stream_(std::move(stream)) {}
    asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> buffer);
    // Writes every byte; a write that makes no progress is Io WriteZero.
    asio::awaitable<Result<void>> write_all(std::span<const std::byte> buffer);
    asio::awaitable<Result<void>> flush();
    asio::awaitable<Result<void>> close();

private:
    std::shared_ptr<TransportStream> stream_;
};

// Both halves share the stream; it closes when the last half is gone.
std::pair<ReadHalf, WriteHalf> split(TransportStreamPtr stream);

// One accepted connection with the URL of its peer.
struct Accepted {
    TransportStreamPtr stream;
    Url peer;
};

// A bound listener. `next` is called by one accept loop at a time; a failed
// call leaves the listener usable.
class TransportListener {
public:
    virtual ~TransportListener() = default;
    virtual asio::awaitable<Result<Accepted>> next() = 0;
};
using TransportListenerPtr = std::unique_ptr<TransportListener>;

}  // namespace korvel::net
