// A resolver that answers from a fixed table, so tests never reach a name server.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/net/transport/resolver.hpp"

namespace veyd_test {

class TableResolver {
public:
    // Host text (as the URL writes it) -> addresses; a host not listed fails
    // with Io NotFound.
    using Table = std::map<std::string, std::vector<std::string>>;

    explicit TableResolver(Table table) : state_(std::make_shared<State>(std::move(table))) {}

    korvel::net::Resolver resolver() const {
        return
            [state = state_](std::string_view host,
                             std::uint16_t port) -> korvel::Result<std::vector<korvel::net::Endpoint>> {
                ++state->lookups;
                const auto it = state->table.find(std::string(host));
                if (it == state->table.end())
                    return korvel::fail(korvel::Error::io(korvel::IoErrorKind::NotFound));
                std::vector<korvel::net::Endpoint> out;
                for (const auto& text : it->second)
                    out.emplace_back(boost::asio::ip::make_address(text), port);
                return out;
            };
    }

    int lookups() const { return state_->lookups; }

private:
    struct State {
        explicit State(Table t) : table(std::move(t)) {}
        Table table;
        std::atomic<int> lookups{0};
    };
    std::shared_ptr<State> state_;
};

}  // namespace veyd_test
