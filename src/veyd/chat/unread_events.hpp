// Events received from peers that wait for enough confirmations to enter the
// event graph. An entry expires UNREAD_EVENT_LIFETIME_MS after it arrived or
// after its writer's timestamp, whichever comes first, and is dropped at the
// next insert after that. At most UNREAD_EVENTS_CAPACITY are held: an insert
// into a full table first drops the entry dated furthest ahead, the latest
// arrival among equally dated ones, so that events dated in the future (the
// timestamp is the writer's to choose) never push out honest pending ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/system/async_mutex.hpp"
#include "veyd/chat/event.hpp"

namespace veyd2 {

class UnreadEvents {
public:
    // Milliseconds since the Unix epoch.
    using Clock = std::function<std::uint64_t()>;

    explicit UnreadEvents(Clock clock);

    // Drops expired entries, then stores a copy (read_confirms included) under
    // its id. A copy of a held event replaces it, keeping its arrival.
    void insert(Event event);
    // Counts one confirmation; past READ_CONFIRMS_TO_COMMIT the event leaves the
    // table and is returned.
    std::optional<Event> inc_read_confirms(const EventHash& id);

    const Event* find(const EventHash& id) const;
    bool contains(const EventHash& id) const { return events_.contains(id); }
    std::size_t size() const { return events_.size(); }
    // Copies of the held events, in arrival order.
    std::vector<Event> events() const;

private:
    struct Entry {
        Event event;
        std::uint64_t arrival;    // arrival order
        std::uint64_t timestamp;  // the event's, kept for the index when the event has moved out
        std::uint64_t expiry;     // ms: lifetime after min(arrival time, timestamp), saturated
    };

    void remove(std::unordered_map<EventHash, Entry, EventHashHasher>::iterator it);

    Clock clock_;
    std::unordered_map<EventHash, Entry, EventHashHasher> events_;
    std::map<std::uint64_t, EventHash> by_arrival_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> by_expiry_;     // (expiry, arrival)
    std::set<std::pair<std::uint64_t, std::uint64_t>> by_timestamp_;  // (timestamp, arrival)
    std::uint64_t next_arrival_ = 0;
};

// The one table, behind the mutex of its users (the event sync protocol's
// tasks and the IRC client's copy on a join).
using UnreadEventsPtr = std::shared_ptr<korvel::system::AsyncLocked<UnreadEvents>>;

UnreadEventsPtr make_unread_events(UnreadEvents::Clock clock);

}  // namespace veyd2
