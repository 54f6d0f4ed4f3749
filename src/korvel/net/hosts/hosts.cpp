/*
 * Filters incoming peer URLs and keeps the survivors in one locked table. Both store paths run the
 * cheap text filters first and the look-ups after them, then meet in insert(), the one place that
 * adds to the table. The lock is taken only once the filters are done, so slow look-ups do not
 * block readers. The coroutines do not keep the Hosts alive, so a caller must hold its HostsPtr
 * until they finish.
 */
#include "korvel/net/hosts/hosts.hpp"

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/hosts/hosts_filter.hpp"

namespace korvel::net {
namespace {

constexpr const char* kStoreTarget = "net::hosts::store()";
constexpr const char* kStoreExtTarget = "net::hosts::store_ext()";

std::vector<Url> keys(ResolvedUrls urls) {
    std::vector<Url> out;
    out.reserve(urls.size());
    for (auto& entry : urls) out.push_back(entry.first);
    return out;
}

}  // namespace

HostsPtr Hosts::make(bool localnet, Resolver resolver) {
    // The constructor is private, out of reach of std::make_shared.
    return HostsPtr(new Hosts(localnet, std::move(resolver)));
}

Hosts::Hosts(bool localnet, Resolver resolver)
    : ipv4_range_(private_ipv4_ranges()),
      ipv6_range_(private_ipv6_ranges()),
      localnet_(localnet),
      resolver_(std::move(resolver)) {}

asio::awaitable<void> Hosts::store(std::vector<Url> addrs) {
    KLOG_DEBUG(kStoreTarget, "hosts::store() [Start]");
    if (localnet_) {
        KLOG_DEBUG(kStoreTarget, "hosts::store() [Localnet mode, skipping filterring.]");
    } else {
        auto local_free = filter_localnet(filter_unusable(std::move(addrs)));
        addrs =
            keys(co_await filter_invalid(ipv4_range_, ipv6_range_, std::move(local_free), resolver_));
    }
    co_await insert(std::move(addrs), kStoreTarget, "hosts::store() [End]");
}

asio::awaitable<void> Hosts::store_ext(Url connection_addr, std::vector<Url> addrs) {
    KLOG_DEBUG(kStoreExtTarget, "hosts::store_ext() [Start]");
    if (localnet_) {
        KLOG_DEBUG(kStoreExtTarget, "hosts::store_ext() [Localnet mode, skipping filterring.]");
    } else {
        auto local_free = filter_localnet(filter_unusable(std::move(addrs)));
        auto valid = co_await filter_invalid(ipv4_range_, ipv6_range_, std::move(local_free), resolver_);
        // Comes last because it needs the addresses that filter_invalid resolved. If
        // connection_addr does not resolve, the list becomes empty and nothing is stored.
        addrs = co_await filter_non_resolving(std::move(connection_addr), std::move(valid), resolver_);
    }
    co_await insert(std::move(addrs), kStoreExtTarget, "hosts::store_ext() [End]");
}

asio::awaitable<void> Hosts::insert(std::vector<Url> addrs, const char* target, const char* end_text) {
    auto table = co_await addrs_.lock();
    std::size_t replaced = 0;
    for (auto& url : addrs) {
        // Tested before the eviction, or a URL already stored would push out another for nothing.
        if (table->contains(url)) continue;
        if (table->size() >= kHostsMaxAddrs) {
            // One goes for each one that comes, so the size stays at kHostsMaxAddrs. The pick may
            // hit a URL added earlier in this same call.
            table->erase_random();
            ++replaced;
        }
        table->insert(std::move(url));
    }
    if (replaced != 0) {
        KLOG_DEBUG(target, "Hosts store full, replaced {} addresses", replaced);
    }
    KLOG_DEBUG(target, "{}", end_text);
}

asio::awaitable<void> Hosts::remove(Url addr) {
    auto table = co_await addrs_.lock();
    table->erase(addr);
}

asio::awaitable<std::vector<Url>> Hosts::load_all() {
    auto table = co_await addrs_.lock();
    co_return table->urls();
}

asio::awaitable<bool> Hosts::is_empty() {
    auto table = co_await addrs_.lock();
    co_return table->empty();
}

}  // namespace korvel::net
