#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <fmt/format.h>

#include "korvel/text/text.hpp"

namespace korvel::text {

namespace {

std::string ipv4_text(const std::uint8_t* b) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// RFC 5952: lower-case hex without leading zeros, the longest run (first of
// equal ones) of at least two zero groups shortened to "::", and IPv4-mapped
// addresses with the IPv4 part in dotted form.
std::string ipv6_text(const std::uint8_t* b) {
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    if (mapped) return "::ffff:" + ipv4_text(b + 12);

    std::size_t best_start = groups.size();
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < groups.size() && groups[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }

    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == best_start) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
    }
    return out;
}

}  // namespace

std::string socket_addr_display(const sockaddr* addr) {
    if (addr == nullptr) return {};
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return fmt::format("{}:{}",
                           ipv4_text(reinterpret_cast<const std::uint8_t*>(&in->sin_addr)),
                           ntohs(in->sin_port));
    }
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        const auto host = ipv6_text(in6->sin6_addr.s6_addr);
        if (in6->sin6_scope_id != 0) {
            return fmt::format("[{}%{}]:{}", host, in6->sin6_scope_id, ntohs(in6->sin6_port));
        }
        return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
    }
    return {};
}

}  // namespace korvel::text
