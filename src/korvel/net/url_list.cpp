/*
 * Formats a URL list as debug text and copies the front of one.
 */
#include "korvel/net/url_list.hpp"

#include <algorithm>

namespace korvel::net {

std::string debug(const std::vector<Url>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i != 0) out += ", ";
        out += urls[i].debug();
    }
    return out + "]";
}

std::vector<Url> first_urls(const std::vector<Url>& urls, std::size_t cap) {
    // With 5 URLs, a cap of 3 gives 3 and a cap of 8 gives 5.
    const auto n = static_cast<std::ptrdiff_t>(std::min(urls.size(), cap));
    return std::vector<Url>(urls.begin(), urls.begin() + n);
}

}  // namespace korvel::net
