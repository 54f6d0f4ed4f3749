/*
 * Narrows a list of peer URLs in four steps, from cheap to costly. The first two look only at the
 * URL itself, filter_invalid resolves names and records their public addresses, and
 * filter_non_resolving compares those with the addresses of the connection. filter_invalid never
 * looks up an onion URL: a valid one travels on with an empty address list, which later code must
 * not read as a failed look-up.
 */
#include "korvel/net/hosts/hosts_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/util/encoding/base32.hpp"

namespace korvel::net {
namespace {

constexpr const char* kUnusableTarget = "net::hosts::filter_unusable()";
constexpr const char* kLocalnetTarget = "net::hosts::filter_localnet()";
constexpr const char* kInvalidTarget = "net::hosts::filter_invalid()";
constexpr const char* kNonResolvingTarget = "net::hosts::filter_non_resolving()";

constexpr std::array<std::string_view, 5> kLocalHosts = {"[::]", "[::1]", "0.0.0.0", "localhost",
                                                         "127.0.0.1"};
// Length of a version-3 onion service name without ".onion".
constexpr std::size_t kOnionNameLength = 56;

std::string addr_texts(const std::vector<asio::ip::address>& addrs) {
    std::string out = "[";
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        if (i != 0) out += ", ";
        out += addrs[i].to_string();
    }
    return out + "]";
}

std::string resolved_texts(const ResolvedUrls& urls) {
    std::string out = "{";
    bool first = true;
    for (const auto& [url, addrs] : urls) {
        if (!first) out += ", ";
        first = false;
        out += url.str() + ": " + addr_texts(addrs);
    }
    return out + "}";
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first, since the subtraction would wrap for a suffix longer than the
    // text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Accepts 56 characters of base32, with or without the suffix, so a full name has 56 + 6 = 62
// characters. This checks the form only and does not tell whether the service exists.
bool valid_onion(std::string_view domain) {
    std::string_view name = domain;
    if (ends_with(name, ".onion")) name.remove_suffix(6);
    if (name.size() != kOnionNameLength) return false;
    std::string upper(name);
    // Onion names are usually written in lower case, while the standard base32 alphabet is upper
    // case. The unsigned char parameter matters, because toupper is undefined for most negative
    // values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return util::encoding::base32::decode(upper).has_value();
}

}  // namespace

// An empty host comes back as an empty domain, not as nullopt; in the store path filter_localnet
// has dropped such URLs already.
std::optional<std::string_view> url_domain(const Url& url) {
    auto host = url.host();
    if (!host || (!host->empty() && host->front() == '[')) return std::nullopt;
    return host;
}

std::string url_texts(const std::vector<Url>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i != 0) out += ", ";
        out += urls[i].str();
    }
    return out + "]";
}

std::vector<Url> filter_unusable(std::vector<Url> urls) {
    std::vector<Url> kept;
    for (auto& url : urls) {
        // A URL of exactly kMaxHostUrlLength bytes stays. The record gives only the size, which
        // keeps an overlong text out of the log.
        if (url.str().size() > kMaxHostUrlLength) {
            KLOG_DEBUG(kUnusableTarget, "hosts::filter_unusable() [Filtered url of {} bytes]", url.str().size());
            continue;
        }
        if (!TransportName::try_from(url)) {
            KLOG_DEBUG(kUnusableTarget, "hosts::filter_unusable() [Filtered unsupported transport url: {}]",
                       url.str());
            continue;
        }
        kept.push_back(std::move(url));
    }
    return kept;
}

std::vector<Url> filter_localnet(std::vector<Url> urls) {
    KLOG_DEBUG(kLocalnetTarget, "hosts::filter_localnet() [Input addresses: {}]", url_texts(urls));
    std::vector<Url> kept;
    for (auto& url : urls) {
        const auto host = url.host();
        if (!host || host->empty()) {
            KLOG_WARN_LIMITED(kLocalnetTarget, "hosts::filter_localnet() [{} addr.host_str is empty, skipping.]",
                      url.str());
            continue;
        }
        if (std::find(kLocalHosts.begin(), kLocalHosts.end(), *host) != kLocalHosts.end()) {
            KLOG_DEBUG(kLocalnetTarget, "hosts::filter_localnet() [Filtered localnet addr: {}]",
                       url.str());
            continue;
        }
        kept.push_back(std::move(url));
    }
    KLOG_DEBUG(kLocalnetTarget, "hosts::filter_localnet() [Filtered addresses: {}]", url_texts(kept));
    return kept;
}

// Names are looked up one after another, so a slow one delays those behind it. The ranges and the
// resolver are held by reference across each co_await and must outlive the coroutine.
asio::awaitable<ResolvedUrls> filter_invalid(const Ipv4Ranges& ipv4_range, const Ipv6Ranges& ipv6_range,
                                             std::vector<Url> urls, const Resolver& resolver) {
    KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Input addresses: {}]", url_texts(urls));
    ResolvedUrls kept;
    for (auto& url : urls) {
        const auto domain = url_domain(url);
        if (!domain) {
            KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Filtered domainless url: {}]",
                       url.str());
            continue;
        }
        if (ends_with(*domain, "onion")) {
            if (valid_onion(*domain)) {
                // The empty list means "not looked up"; the other URLs kept have at least one
                // address.
                kept.insert_or_assign(std::move(url), std::vector<asio::ip::address>{});
            } else {
                KLOG_WARN_LIMITED(kInvalidTarget, "hosts::filter_invalid() [Got invalid onion address: {}]",
                          url.str());
            }
            continue;
        }
        auto resolved = co_await resolve_url(resolver, url);
        if (!resolved) {
            KLOG_WARN_LIMITED(kInvalidTarget, "hosts::filter_invalid() [Failed resolving socket_addrs for {}]",
                      url.str());
            continue;
        }
        std::vector<asio::ip::address> public_addrs;
        for (const auto& addr : *resolved) {
            if (addr.is_v6() && ipv6_range.contains(addr.to_v6())) {
                KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Filtered private range IPv6: {}]",
                           addr.to_string());
            } else if (addr.is_v4() && ipv4_range.contains(addr.to_v4())) {
                KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Filtered private-range IPv4: {}]",
                           addr.to_string());
            } else {
                public_addrs.push_back(addr);
            }
        }
        // Also true when the look-up succeeded but gave no address at all.
        if (public_addrs.empty()) {
            KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Filtered unresolvable URL: {}]",
                       url.str());
            continue;
        }
        // A URL given twice is resolved twice and kept once, with the later answer.
        kept.insert_or_assign(std::move(url), std::move(public_addrs));
    }
    KLOG_DEBUG(kInvalidTarget, "hosts::filter_invalid() [Filtered addresses: {}]", resolved_texts(kept));
    co_return kept;
}

asio::awaitable<std::vector<Url>> filter_non_resolving(Url connection_addr, ResolvedUrls urls,
                                                       const Resolver& resolver) {
    KLOG_DEBUG(kNonResolvingTarget, "hosts::filter_non_resolving() [Input addresses: {}]",
               resolved_texts(urls));
    KLOG_DEBUG(kNonResolvingTarget, "hosts::filter_non_resolving() [Connection address: {}]",
               connection_addr.str());
    auto resolved = co_await resolve_url(resolver, connection_addr);
    if (!resolved) {
        KLOG_ERROR_LIMITED(kNonResolvingTarget,
                   "hosts::filter_non_resolving() [Failed resolving connection_addr {}: {}]",
                   connection_addr.str(), resolved.error().display());
        // With nothing to compare against, the whole list goes, onion URLs included.
        co_return std::vector<Url>{};
    }
    std::vector<asio::ip::address> ipv4;
    std::vector<asio::ip::address> ipv6;
    for (const auto& addr : *resolved) (addr.is_v4() ? ipv4 : ipv6).push_back(addr);
    KLOG_DEBUG(kNonResolvingTarget, "hosts::filter_non_resolving() [{} IPv4: {}]", connection_addr.str(),
               addr_texts(ipv4));
    KLOG_DEBUG(kNonResolvingTarget, "hosts::filter_non_resolving() [{} IPv6: {}]", connection_addr.str(),
               addr_texts(ipv6));

    std::vector<Url> kept;
    for (auto& [url, addrs] : urls) {
        const auto domain = url_domain(url);
        const bool onion = domain && ends_with(*domain, ".onion");
        // One common address is enough, and ports play no part: if the connection has A and B, a
        // URL with B and C stays and one with C alone goes. For an empty list any_of gives false,
        // which is why onion URLs need their own test above.
        const bool shared = std::any_of(addrs.begin(), addrs.end(), [&](const auto& addr) {
            const auto& same_family = addr.is_v4() ? ipv4 : ipv6;
            return std::find(same_family.begin(), same_family.end(), addr) != same_family.end();
        });
        if (onion || shared) {
            // Map keys are const, so the URL is copied here. The result follows the map's order,
            // not the order of arrival.
            kept.push_back(url);
        } else {
            KLOG_DEBUG(kNonResolvingTarget,
                       "hosts::filter_non_resolving() [Filtered unresolvable url: {}]", url.str());
        }
    }
    KLOG_DEBUG(kNonResolvingTarget, "hosts::filter_non_resolving() [Filtered addresses: {}]",
               url_texts(kept));
    co_return kept;
}

}  // namespace korvel::net
