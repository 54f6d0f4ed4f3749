/*
 * Provides the default stream operations and the two halves that let one task read while another
 * writes on the same connection.
 */
#include "korvel/net/transport/transport_stream.hpp"

namespace korvel::net {

asio::awaitable<Result<void>> TransportStream::flush() { co_return Result<void>{}; }

asio::awaitable<void> TransportStream::abort() { co_return; }

asio::awaitable<Result<std::size_t>> ReadHalf::read_some(std::span<std::byte> buffer) {
    co_return co_await stream_->read_some(buffer);
}

asio::awaitable<Result<void>> ReadHalf::read_exact(std::span<std::byte> buffer) {
    // Each pass shrinks the span by what arrived: a 10-byte buffer with reads of 4 and 6 bytes
    // takes two passes. An empty buffer succeeds without touching the stream.
    while (!buffer.empty()) {
        auto n = co_await stream_->read_some(buffer);
        if (!n) co_return fail(n.error());
        // A read of 0 leaves the span unchanged, so without this check the loop could repeat
        // forever on an ended stream.
        if (*n == 0) co_return fail(Error::io(IoErrorKind::UnexpectedEof));
        buffer = buffer.subspan(*n);
    }
    co_return Result<void>{};
}

asio::awaitable<Result<std::size_t>> WriteHalf::write_some(std::span<const std::byte> buffer) {
    co_return co_await stream_->write_some(buffer);
}

asio::awaitable<Result<void>> WriteHalf::write_all(std::span<const std::byte> buffer) {
    while (!buffer.empty()) {
        auto n = co_await stream_->write_some(buffer);
        if (!n) co_return fail(n.error());
        if (*n == 0) co_return fail(Error::io(IoErrorKind::WriteZero));
        buffer = buffer.subspan(*n);
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> WriteHalf::flush() { co_return co_await stream_->flush(); }

asio::awaitable<Result<void>> WriteHalf::close() { co_return co_await stream_->close(); }

std::pair<ReadHalf, WriteHalf> split(TransportStreamPtr stream) {
    // Shared ownership lets either half be destroyed first without invalidating the other.
    std::shared_ptr<TransportStream> shared(std::move(stream));
    return {ReadHalf(shared), WriteHalf(shared)};
}

}  // namespace korvel::net
