// Host-name look-ups for the hosts filters. A resolver blocks, so the look-up
// runs on a small pool of its own and never on an executor thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/transport/resolver.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

namespace asio = boost::asio;

// The addresses of the URL's host for its explicit port, in the resolver's
// order. An IP literal gives itself without a look-up; a URL without a host
// or a port fails. A cancelled caller does not wait for the look-up.
asio::awaitable<Result<std::vector<asio::ip::address>>> resolve_url(Resolver resolver, const Url& url);

}  // namespace korvel::net
