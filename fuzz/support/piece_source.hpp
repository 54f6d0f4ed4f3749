// A read half over the fuzz input that yields it in pieces of changing size,
// so that any field of a packet may arrive split across reads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "korvel/error/error.hpp"

namespace veyd_fuzz {

class PieceSource {
public:
    // Piece i is at most pattern[i % size] + 1 bytes; an empty pattern gives
    // everything that is asked for. Both spans must outlive the source.
    PieceSource(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> pattern)
        : bytes_(bytes), pattern_(pattern) {}

    boost::asio::awaitable<korvel::Result<std::size_t>> read_some(std::span<std::byte> out) {
        std::size_t n = std::min(out.size(), bytes_.size());
        if (!pattern_.empty()) {
            n = std::min<std::size_t>(n, pattern_[reads_ % pattern_.size()] + 1u);
        }
        ++reads_;
        if (n > 0) std::memcpy(out.data(), bytes_.data(), n);
        bytes_ = bytes_.subspan(n);
        co_return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::span<const std::uint8_t> pattern_;
    std::size_t reads_ = 0;
};

}  // namespace veyd_fuzz
