// Name resolution of the URL-addressed transports: an IP literal gives its
// address directly; a name goes to a resolver, which tests replace so that
// they need no DNS.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

using Endpoint = boost::asio::ip::tcp::endpoint;

// Every address of a host name for a port, in the resolver's order.
using Resolver = std::function<Result<std::vector<Endpoint>>(std::string_view host, std::uint16_t port)>;

// The system resolver (a blocking call in the caller).
Resolver system_resolver();

// The first address of the URL's host and explicit port. A missing host or port
// is an Io error of `missing_kind`; an empty answer is Io NotFound.
Result<Endpoint> resolve_first(const Url& url, IoErrorKind missing_kind, const Resolver& resolver);

// scheme + "://" + the address (IPv6 in brackets), parsed as a URL.
Result<Url> socket_addr_to_url(const Endpoint& address, std::string_view scheme);

// a.b.c.d:port or [v6]:port.
std::string endpoint_text(const Endpoint& address);

}  // namespace korvel::net
