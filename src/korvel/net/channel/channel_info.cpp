/*
 * Keeps a channel's status record and an optional, capped log of its packets. `log_traffic` feeds
 * the log and `report` drains it into JSON, so an entry shows up in one report at most. Nothing
 * here takes a lock; the channel's `info_mutex_` has to cover these calls.
 */
#include "korvel/net/channel/channel_info.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "korvel/net/constants.hpp"
#include "korvel/system/random.hpp"

namespace korvel::net::channel {

void TrafficLog::append(TrafficEntry entry) {
    // Equality is enough because the size grows by one per call; the cap must be at least 1.
    if (entries_.size() == cap_) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

std::deque<TrafficEntry> TrafficLog::take() { return std::exchange(entries_, {}); }

ChannelInfo ChannelInfo::make(bool channel_log) {
    ChannelInfo info;
    info.random_id = system::random_u32();
    if (channel_log) {
        info.log.emplace(kChannelTrafficLogCap);
    }
    return info;
}

void ChannelInfo::log_traffic(std::string_view status, std::string_view command) {
    if (log) {
        // `status` is stored as a view, so its text must outlive the entry, as a literal does.
        log->append({util::time::NanoTimestamp::current_time(), status, std::string(command)});
    }
}

nlohmann::json ChannelInfo::report() {
    auto entries = nlohmann::json::array();
    if (log) {
        for (auto& entry : log->take()) {
            entries.push_back({entry.time.nanos, entry.status, std::move(entry.command)});
        }
    }
    return {
        {"random_id", random_id}, {"remote_node_id", remote_node_id}, {"last_msg", last_msg},
        {"last_status", last_status}, {"log", std::move(entries)},
    };
}

}  // namespace korvel::net::channel
