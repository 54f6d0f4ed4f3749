// Exact reads and complete writes on any Asio async byte stream, as coroutines
// that honour the per-operation cancellation of the awaiting coroutine.
// The stream must outlive the call, and no other read (for read_exact) or write
// (for write_all) may run on it meanwhile.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>

#include "korvel/error/io_error.hpp"
#include "korvel/serial/stream_error.hpp"

namespace korvel_serial {

namespace asio = boost::asio;

template <class T>
using StreamResult = std::expected<T, korvel::IoError>;

namespace detail {

// Checked before every co_await: a cancellation that arrived while nothing was
// pending would otherwise go unseen, or be thrown by Asio's default behaviour.
inline bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

inline korvel::IoError cancelled_error() { return io_error_from(asio::error::operation_aborted); }

}  // namespace detail

// Fills bytes completely. A stream that ends first fails with UnexpectedEof
// (no message); a read that yields nothing counts as the end.
template <class AsyncReadStream>
asio::awaitable<StreamResult<void>> read_exact(AsyncReadStream& stream, std::span<std::uint8_t> bytes) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    while (!bytes.empty()) {
        if (detail::cancelled(cancel)) {
            co_return std::unexpected(detail::cancelled_error());
        }
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(bytes.data(), bytes.size()),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::unexpected(io_error_from(ec));
        }
        if (n == 0) {
            co_return std::unexpected(korvel::IoError(korvel::IoErrorKind::UnexpectedEof));
        }
        bytes = bytes.subspan(n);
    }
    co_return StreamResult<void>{};
}

// Writes all bytes. A write that accepts none fails with WriteZero; bytes
// already written stay written when a later write fails.
template <class AsyncWriteStream>
asio::awaitable<StreamResult<void>> write_all(AsyncWriteStream& stream, std::span<const std::uint8_t> bytes) {
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    while (!bytes.empty()) {
        if (detail::cancelled(cancel)) {
            co_return std::unexpected(detail::cancelled_error());
        }
        auto [ec, n] = co_await stream.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                        asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::unexpected(io_error_from(ec));
        }
        if (n == 0) {
            co_return std::unexpected(korvel::IoError(korvel::IoErrorKind::WriteZero));
        }
        bytes = bytes.subspan(n);
    }
    co_return StreamResult<void>{};
}

}  // namespace korvel_serial
