#include "korvel/url/percent_encode.hpp"

#include <string_view>

namespace korvel::url_detail {
namespace {

bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) {
        return true;
    }
    // Each set adds these printable characters to the one before it.
    constexpr std::string_view fragment = " \"<>`";
    constexpr std::string_view query = " \"#<>";
    constexpr std::string_view path = "?`{}";
    constexpr std::string_view userinfo = "/:;=@[\\]^|";
    const char c = static_cast<char>(b);
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return fragment.find(c) != std::string_view::npos;
    case EncodeSet::Query:
        return query.find(c) != std::string_view::npos;
    case EncodeSet::Path:
        return query.find(c) != std::string_view::npos || path.find(c) != std::string_view::npos;
    case EncodeSet::Userinfo:
        return query.find(c) != std::string_view::npos ||
               path.find(c) != std::string_view::npos ||
               userinfo.find(c) != std::string_view::npos;
    }
    return true;
}

}  // namespace

void percent_encode(std::string& out, unsigned char byte, EncodeSet set) {
    if (!in_set(byte, set)) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0x0F]);
}

}  // namespace korvel::url_detail
