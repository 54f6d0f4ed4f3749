#include "korvel/net/channel/payload_limits.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace korvel::net {
namespace {

struct Table {
    std::shared_mutex mutex;
    // Keys are the static names of the message types.
    std::map<std::string_view, PayloadLimits, std::less<>> limits;
};

// Built on first use: other static initialisers register into it.
Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

PayloadLimits payload_limits(std::string_view command) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    const auto found = t.limits.find(command);
    return found == t.limits.end() ? PayloadLimits{} : found->second;
}

namespace payload_limits_detail {

bool register_command(std::string_view command, PayloadLimits limits) {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    const auto [entry, fresh] = t.limits.emplace(command, limits);
    if (!fresh) {
        entry->second.max = std::max(entry->second.max, limits.max);
        entry->second.kept = std::max(entry->second.kept, limits.kept);
    }
    return true;
}

}  // namespace payload_limits_detail
}  // namespace korvel::net
