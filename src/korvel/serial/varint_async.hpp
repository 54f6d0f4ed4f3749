// VarInt on an asynchronous byte stream: the same form and checks as in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvel/serial/stream_io.hpp"
#include "korvel/serial/varint.hpp"

namespace korvel_serial {

// Writes the whole form; returns its size (1, 3, 5 or 9) or the stream's failure.
template <class AsyncWriteStream>
asio::awaitable<StreamResult<std::size_t>> encode_async(AsyncWriteStream& stream, VarInt value) {
    const auto form = varint_form(value.value);
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (detail::cancelled(cancel)) {
        co_return std::unexpected(detail::cancelled_error());
    }
    auto written = co_await write_all(stream, form.span());
    if (!written) {
        co_return std::unexpected(std::move(written.error()));
    }
    co_return form.size;
}

// Reads the tag byte, then exactly the value bytes it announces: nothing of what
// follows on the stream is consumed.
template <class AsyncReadStream>
asio::awaitable<StreamResult<VarInt>> decode_async(AsyncReadStream& stream) {
    std::array<std::uint8_t, 9> bytes{};
    const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (detail::cancelled(cancel)) {
        co_return std::unexpected(detail::cancelled_error());
    }
    auto tag_read = co_await read_exact(stream, std::span(bytes).first(1));
    if (!tag_read) {
        co_return std::unexpected(std::move(tag_read.error()));
    }
    const auto tail = std::span(bytes).subspan(1, varint_tail_size(bytes[0]));
    if (detail::cancelled(cancel)) {
        co_return std::unexpected(detail::cancelled_error());
    }
    auto tail_read = co_await read_exact(stream, tail);
    if (!tail_read) {
        co_return std::unexpected(std::move(tail_read.error()));
    }
    co_return varint_from_tail(bytes[0], tail);
}

}  // namespace korvel_serial
