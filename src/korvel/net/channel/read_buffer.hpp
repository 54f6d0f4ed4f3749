// Read-ahead over a byte source: one read of the connection serves the small
// fields of several packets, and a read at least as large as the buffer goes
// straight to the source without a copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "korvel/net/channel/packet.hpp"

namespace korvel::net {

template <ByteSource S>
class ReadBuffer {
public:
    ReadBuffer(S source, std::size_t capacity) : source_(std::move(source)), buffer_(capacity) {}

    asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> out) {
        if (out.empty()) {
            co_return 0;
        }
        if (begin_ == end_) {
            if (out.size() >= buffer_.size()) {
                co_return co_await source_.read_some(out);
            }
            auto n = co_await source_.read_some(std::span(buffer_));
            if (!n || *n == 0) {
                co_return n;
            }
            begin_ = 0;
            end_ = *n;
        }
        const std::size_t n = std::min(out.size(), end_ - begin_);
        std::memcpy(out.data(), buffer_.data() + begin_, n);
        begin_ += n;
        co_return n;
    }

    // Waits until at least one byte is buffered; UnexpectedEof when the
    // stream ends first.
    asio::awaitable<Result<>> wait_for_bytes() {
        if (begin_ != end_) {
            co_return Result<>{};
        }
        auto n = co_await source_.read_some(std::span(buffer_));
        if (!n) {
            co_return fail(std::move(n.error()));
        }
        if (*n == 0) {
            co_return fail(Error::io(IoErrorKind::UnexpectedEof));
        }
        begin_ = 0;
        end_ = *n;
        co_return Result<>{};
    }

    // Fills `out` from what is buffered, without suspending, when enough is
    // there. An empty `out` (an empty command) takes nothing: its data() may
    // be null, which memcpy must never see.
    bool take_buffered(std::span<std::byte> out) {
        if (out.empty()) {
            return true;
        }
        if (end_ - begin_ < out.size()) {
            return false;
        }
        std::memcpy(out.data(), buffer_.data() + begin_, out.size());
        begin_ += out.size();
        return true;
    }

private:
    S source_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace korvel::net
