/*
 * Tests addresses against lists of CIDR networks. A constructor parses the texts, clears the host
 * bits and drops covered networks; contains() then scans what is left. The two private tables are
 * built on first use and shared from then on, so holders may keep references to them.
 */
#include "korvel/net/hosts/ip_ranges.hpp"

#include <algorithm>
#include <string>

namespace korvel::net {
namespace {

bool v4_in(const asio::ip::network_v4& net, const asio::ip::address_v4& addr) {
    return (addr.to_uint() & net.netmask().to_uint()) == net.network().to_uint();
}

bool v6_in(const asio::ip::network_v6& net, const asio::ip::address_v6& addr) {
    const auto want = net.network().to_bytes();
    const auto have = addr.to_bytes();
    unsigned bits = net.prefix_length();
    for (std::size_t i = 0; bits > 0; ++i) {
        const unsigned take = std::min(bits, 8U);
        // Only the top `take` bits count. For fc00::/7 take is 7 and the mask 0xFE, so a first
        // byte of 0xFD matches 0xFC; fec0::/10 compares a whole byte, then two bits with mask
        // 0xC0.
        const auto mask = static_cast<unsigned char>(0xFF00U >> take);
        if ((have[i] & mask) != (want[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

// Keeps only the networks that no other network of the list covers (of two
// equal ones, the first).
template <class Net, class In>
std::vector<Net> minimal(const std::vector<Net>& nets, In in) {
    std::vector<Net> kept;
    for (std::size_t i = 0; i < nets.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; j < nets.size() && !covered; ++j) {
            const auto pi = nets[i].prefix_length();
            const auto pj = nets[j].prefix_length();
            covered = j != i && in(nets[j], nets[i].network()) && (pj < pi || (pj == pi && j < i));
        }
        if (!covered) kept.push_back(nets[i]);
    }
    return kept;
}

}  // namespace

Ipv4Ranges::Ipv4Ranges(std::initializer_list<std::string_view> cidrs) {
    std::vector<asio::ip::network_v4> nets;
    // make_network_v4 throws on malformed text, so a bad entry stops the construction.
    for (auto cidr : cidrs) nets.push_back(asio::ip::make_network_v4(cidr).canonical());
    networks_ = minimal(nets, v4_in);
}

bool Ipv4Ranges::contains(const asio::ip::address_v4& addr) const {
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const auto& net) { return v4_in(net, addr); });
}

Ipv6Ranges::Ipv6Ranges(std::initializer_list<std::string_view> cidrs) {
    std::vector<asio::ip::network_v6> nets;
    for (auto cidr : cidrs) nets.push_back(asio::ip::make_network_v6(cidr).canonical());
    networks_ = minimal(nets, v6_in);
}

bool Ipv6Ranges::contains(const asio::ip::address_v6& addr) const {
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const auto& net) { return v6_in(net, addr); });
}

const Ipv4Ranges& private_ipv4_ranges() {
    static const Ipv4Ranges ranges{
        "0.0.0.0/8",      "10.0.0.0/8",         "127.0.0.0/8",   "224.0.0.0/8",     "225.0.0.0/8",
        "226.0.0.0/8",    "227.0.0.0/8",        "228.0.0.0/8",   "229.0.0.0/8",     "230.0.0.0/8",
        "231.0.0.0/8",    "232.0.0.0/8",        "233.0.0.0/8",   "234.0.0.0/8",     "235.0.0.0/8",
        "236.0.0.0/8",    "237.0.0.0/8",        "238.0.0.0/8",   "239.0.0.0/8",     "240.0.0.0/8",
        "241.0.0.0/8",    "242.0.0.0/8",        "243.0.0.0/8",   "244.0.0.0/8",     "245.0.0.0/8",
        "246.0.0.0/8",    "247.0.0.0/8",        "248.0.0.0/8",   "249.0.0.0/8",     "250.0.0.0/8",
        "251.0.0.0/8",    "252.0.0.0/8",        "253.0.0.0/8",   "254.0.0.0/8",     "255.0.0.0/8",
        "100.64.0.0/10",  "169.254.0.0/16",     "172.16.0.0/12", "192.0.0.0/24",    "192.0.2.0/24",
        "192.88.99.0/24", "192.168.0.0/16",     "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
        "233.252.0.0/24", "255.255.255.255/32",
    };
    return ranges;
}

const Ipv6Ranges& private_ipv6_ranges() {
    // Neither covers the other, since fc00::/7 ends with the addresses that start with fdff, so
    // both stay.
    static const Ipv6Ranges ranges{"fc00::/7", "fec0::/10"};
    return ranges;
}

}  // namespace korvel::net
