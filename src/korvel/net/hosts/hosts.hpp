// The node's store of known peer addresses. Unless the node runs in localnet
// mode, every URL passes the filters of hosts_filter.hpp before it is kept.
// The store is bounded; when it is full a new URL takes the place of a random
// one, so that no peer can fill it for good.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "korvel/net/hosts/hosts_resolver.hpp"
#include "korvel/net/hosts/hosts_table.hpp"
#include "korvel/net/hosts/ip_ranges.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Hosts;
using HostsPtr = std::shared_ptr<Hosts>;

class Hosts {
public:
    // `resolver` answers the filters' look-ups; the system's by default.
    static HostsPtr make(bool localnet, Resolver resolver = system_resolver());

    // Filters (unless localnet) and inserts; a URL already present stays once,
    // and once kHostsMaxAddrs are stored a new URL replaces a random one.
    asio::awaitable<void> store(std::vector<Url> addrs);
    // As `store`, keeping beside onion URLs only the URLs that share an
    // address with `connection_addr`, the address the list arrived from.
    asio::awaitable<void> store_ext(Url connection_addr, std::vector<Url> addrs);
    asio::awaitable<void> remove(Url addr);
    // A copy of every stored URL, in no particular order.
    asio::awaitable<std::vector<Url>> load_all();
    asio::awaitable<bool> is_empty();

    bool localnet() const { return localnet_; }

private:
    Hosts(bool localnet, Resolver resolver);
    asio::awaitable<void> insert(std::vector<Url> addrs, const char* target, const char* end_text);

    system::AsyncLocked<HostsTable> addrs_;
    const Ipv4Ranges& ipv4_range_;
    const Ipv6Ranges& ipv6_range_;
    bool localnet_;
    Resolver resolver_;
};

}  // namespace korvel::net
