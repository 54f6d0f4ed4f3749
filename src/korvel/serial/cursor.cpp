#include "korvel/serial/cursor.hpp"

#include "korvel/serial/decode_errors.hpp"

namespace korvel_serial {

std::expected<std::span<const std::uint8_t>, korvel::IoError> Cursor::take(std::uint64_t n) {
    if (n > remaining()) {
        return std::unexpected(end_of_input());
    }
    const auto count = static_cast<std::size_t>(n);
    auto taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
}

}  // namespace korvel_serial
