// The debug form of a URL list: [Url { scheme: "tcp", ... }, ...].
#pragma once

#include <string>
#include <vector>

#include "korvel/url/url.hpp"

namespace korvel::net {

std::string debug(const std::vector<Url>& urls);

// At most `cap` URLs from the front of `urls`.
std::vector<Url> first_urls(const std::vector<Url>& urls, std::size_t cap);

}  // namespace korvel::net
