#include "korvel/util/encoding/base32.hpp"

#include <array>

namespace korvel::util::encoding::base32 {

namespace {

constexpr std::uint8_t invalid = 0xff;
constexpr std::size_t max_padding = 6;
constexpr std::size_t group_chars = 8;
constexpr std::size_t group_bytes = 5;

// Indexed by the character code minus '0', after a-z became A-Z: '0' up to 'Z'.
constexpr std::array<std::uint8_t, 'Z' - '0' + 1> inverse = [] {
    std::array<std::uint8_t, 'Z' - '0' + 1> table{};
    table.fill(invalid);
    for (char c = '2'; c <= '7'; ++c) table[c - '0'] = static_cast<std::uint8_t>(26 + c - '2');
    for (char c = 'A'; c <= 'Z'; ++c) table[c - '0'] = static_cast<std::uint8_t>(c - 'A');
    table['=' - '0'] = 0;
    return table;
}();

std::uint8_t value_of(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < '0' || c > 'Z') return invalid;
    return inverse[c - '0'];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < max_padding && padding < text.size() &&
           text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::size_t out_len = (text.size() - padding) * 5 / 8;

    std::vector<std::uint8_t> out;
    out.reserve((text.size() + group_chars - 1) / group_chars * group_bytes);
    for (std::size_t start = 0; start < text.size(); start += group_chars) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < group_chars; ++i) {
            std::uint8_t value = 0;
            if (start + i < text.size()) {
                value = value_of(static_cast<unsigned char>(text[start + i]));
                if (value == invalid) return std::nullopt;
            }
            bits = bits << 5 | value;
        }
        for (std::size_t b = group_bytes; b-- > 0;) {
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
        }
    }
    out.resize(out_len);
    return out;
}

}  // namespace korvel::util::encoding::base32
