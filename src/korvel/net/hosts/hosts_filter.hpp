// The filters a peer URL passes before it enters the hosts store.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <map>
#include <vector>

#include "korvel/net/hosts/hosts_resolver.hpp"
#include "korvel/net/hosts/ip_ranges.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

// Each URL with the public addresses it resolved to (empty for an onion URL).
using ResolvedUrls = std::map<Url, std::vector<asio::ip::address>>;

// Drops URLs whose scheme names no transport (they could never be dialled)
// and URLs longer than kMaxHostUrlLength, in input order.
std::vector<Url> filter_unusable(std::vector<Url> urls);

// Drops URLs without a host and the local-host names, in input order.
std::vector<Url> filter_localnet(std::vector<Url> urls);

// Drops IPv6 literals, malformed onion names, names that do not resolve and
// names that resolve only into the private ranges.
asio::awaitable<ResolvedUrls> filter_invalid(const Ipv4Ranges& ipv4_range, const Ipv6Ranges& ipv6_range,
                                             std::vector<Url> urls, const Resolver& resolver);

// Keeps onion URLs and URLs that share an address with the connection address;
// nothing when the connection address does not resolve.
asio::awaitable<std::vector<Url>> filter_non_resolving(Url connection_addr, ResolvedUrls urls,
                                                       const Resolver& resolver);

// The domain of a URL: its host, unless that is an IPv6 literal or absent.
std::optional<std::string_view> url_domain(const Url& url);

// [tcp://a:1, tls://b:2], for log lines.
std::string url_texts(const std::vector<Url>& urls);

}  // namespace korvel::net
