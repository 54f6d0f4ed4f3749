// A resolver that answers from a fixed table, so tests never reach a name server.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "korvel/net/resolver.hpp"

namespace veyd_test {

class TableResolver final : public korvel::net::Resolver {
public:
    // Host text (as the URL writes it) -> addresses; a host not listed fails.
    using Table = std::map<std::string, std::vector<std::string>>;

    explicit TableResolver(Table table) : table_(std::move(table)) {}

    boost::asio::awaitable<korvel::net::ResolveResult> resolve(std::string host,
                                                               std::uint16_t) override {
        ++lookups_;
        const auto it = table_.find(host);
        if (it == table_.end()) co_return std::unexpected(std::string("unknown host ") + host);
        std::vector<boost::asio::ip::address> addrs;
        for (const auto& text : it->second) addrs.push_back(boost::asio::ip::make_address(text));
        co_return addrs;
    }

    int lookups() const { return lookups_; }

private:
    Table table_;
    std::atomic<int> lookups_{0};
};

}  // namespace veyd_test
