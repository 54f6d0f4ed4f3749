// Host-name resolution for the hosts filters. The system resolver blocks, so
// its look-ups run on a small pool of their own and never on an executor
// thread; tests inject a table instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/url/url.hpp"

namespace korvel::net {

namespace asio = boost::asio;

// The addresses in the resolver's order, or the resolver's failure text.
using ResolveResult = std::expected<std::vector<asio::ip::address>, std::string>;

class Resolver {
public:
    virtual ~Resolver() = default;
    // `host` as the URL writes it (an IPv6 literal in brackets). Honours
    // cancellation: a cancelled caller does not wait for the look-up.
    virtual asio::awaitable<ResolveResult> resolve(std::string host, std::uint16_t port) = 0;
};

using ResolverPtr = std::shared_ptr<Resolver>;

// The operating system's resolver; all its users share one bounded pool.
ResolverPtr system_resolver();

// A URL's host with its explicit port; a URL without either fails (no
// default port exists for the peer schemes).
asio::awaitable<ResolveResult> resolve_url(Resolver& resolver, const Url& url);

}  // namespace korvel::net
