// A channel's status record as the sessions' information reports show it,
// with its optional traffic log.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/util/time.hpp"

namespace korvel::net::channel {

// One packet that went through the channel: when, "send" or "recv", and its command.
struct TrafficEntry {
    util::time::NanoTimestamp time;
    std::string_view status;
    std::string command;
};

// The most recent entries since the last report; the oldest go once the cap is reached.
class TrafficLog {
public:
    explicit TrafficLog(std::size_t cap) : cap_(cap) {}
    void append(TrafficEntry entry);
    // Every entry, oldest first; the log is empty afterwards.
    std::deque<TrafficEntry> take();

private:
    std::size_t cap_;
    std::deque<TrafficEntry> entries_;
};

struct ChannelInfo {
    std::uint32_t random_id = 0;
    std::string remote_node_id;
    std::string last_msg;
    std::string last_status;
    // Present only when the node's settings asked for it at the channel's creation.
    std::optional<TrafficLog> log;

    // A fresh record with a random id from this thread's generator.
    static ChannelInfo make(bool channel_log);

    // Adds a traffic-log entry stamped now, when the log is on.
    void log_traffic(std::string_view status, std::string_view command);

    // The JSON report ("random_id", "remote_node_id", "last_msg", "last_status",
    // "log" as [timestamp, status, command] triples); empties the log.
    nlohmann::json report();
};

}  // namespace korvel::net::channel
