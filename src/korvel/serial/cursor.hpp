// A read position over an in-memory byte sequence: the source of every
// synchronous decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "korvel/error/io_error.hpp"

namespace korvel_serial {

class Cursor {
public:
    // The bytes must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    // The next n bytes, consumed; end_of_input() when fewer remain (nothing is consumed then).
    std::expected<std::span<const std::uint8_t>, korvel::IoError> take(std::uint64_t n);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace korvel_serial
