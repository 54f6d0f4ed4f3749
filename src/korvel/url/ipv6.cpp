#include "korvel/url/ipv6.hpp"

#include <utility>

namespace korvel::url_detail {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Ipv6Pieces> parse_ipv6(std::string_view in) {
    Ipv6Pieces address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    const auto eof = [&] { return p >= in.size(); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (!eof()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !eof() && hex_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded dotted quad fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!eof()) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p))) return std::nullopt;
                std::optional<unsigned> v4;
                while (is_digit(at(p))) {
                    const unsigned n = static_cast<unsigned>(at(p) - '0');
                    if (!v4) {
                        v4 = n;
                    } else if (*v4 == 0) {
                        return std::nullopt;
                    } else {
                        *v4 = *v4 * 10 + n;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Pieces& pieces) {
    // The first longest run of zero pieces, if it is longer than one.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (pieces[i] >> shift) & 0xF;
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            out.push_back(hex[digit]);
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

}  // namespace korvel::url_detail
