// Tables of IP networks with a membership test: the private and reserved
// ranges that the hosts filters refuse.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace korvel::net {

namespace asio = boost::asio;

class Ipv4Ranges {
public:
    // CIDR texts; networks covered by another one of the list are dropped.
    explicit Ipv4Ranges(std::initializer_list<std::string_view> cidrs);
    bool contains(const asio::ip::address_v4& addr) const;
    std::size_t size() const { return networks_.size(); }

private:
    std::vector<asio::ip::network_v4> networks_;
};

class Ipv6Ranges {
public:
    explicit Ipv6Ranges(std::initializer_list<std::string_view> cidrs);
    bool contains(const asio::ip::address_v6& addr) const;
    std::size_t size() const { return networks_.size(); }

private:
    std::vector<asio::ip::network_v6> networks_;
};

// The networks that no stored peer address may fall in.
const Ipv4Ranges& private_ipv4_ranges();
const Ipv6Ranges& private_ipv6_ranges();

}  // namespace korvel::net
