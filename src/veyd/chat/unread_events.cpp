/*
 * Holds events by id until enough confirmations arrive, with three ordered indexes that refer to
 * an entry by its arrival number. insert reads the clock once, drops expired entries, then makes
 * room before it stores. Removals go through remove, which keeps the four containers in step.
 */
#include "veyd/chat/unread_events.hpp"

#include <algorithm>
#include <limits>

#include "veyd/constants.hpp"

namespace veyd2 {

namespace {

// Counting from the earlier time keeps a future timestamp from extending the lifetime: with
// timestamp 9,000 and now 5,000 the expiry is 3,605,000. A wrapped sum would look long expired.
std::uint64_t expiry_of(std::uint64_t timestamp, std::uint64_t now) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t start = std::min(timestamp, now);
    return start > max - UNREAD_EVENT_LIFETIME_MS ? max : start + UNREAD_EVENT_LIFETIME_MS;
}

}  // namespace

UnreadEvents::UnreadEvents(Clock clock) : clock_(std::move(clock)) {}

void UnreadEvents::insert(Event event) {
    const std::uint64_t now = clock_();
    // The set is sorted by expiry, so the first live entry ends the loop; one that expires exactly
    // now stays.
    while (!by_expiry_.empty() && by_expiry_.begin()->first < now) {
        remove(events_.find(by_arrival_.at(by_expiry_.begin()->second)));
    }
    const EventHash id = event.hash();
    if (auto held = events_.find(id); held != events_.end()) {
        // The same event again is no new arrival: it keeps its place and expiry.
        held->second.event = std::move(event);
        return;
    }
    if (events_.size() >= UNREAD_EVENTS_CAPACITY) {
        // The new event is stored even when it is dated further ahead than the entry dropped here.
        remove(events_.find(by_arrival_.at(by_timestamp_.rbegin()->second)));
    }
    const std::uint64_t arrival = next_arrival_++;
    const std::uint64_t expiry = expiry_of(event.timestamp, now);
    const std::uint64_t timestamp = event.timestamp;
    by_timestamp_.emplace(timestamp, arrival);
    events_.emplace(id, Entry{std::move(event), arrival, timestamp, expiry});
    by_arrival_.emplace(arrival, id);
    by_expiry_.emplace(expiry, arrival);
}

std::optional<Event> UnreadEvents::inc_read_confirms(const EventHash& id) {
    const auto it = events_.find(id);
    if (it == events_.end()) {
        return std::nullopt;
    }
    Event& event = it->second.event;
    // A stored event may already carry 255, and wrapping to 0 would restart its count.
    if (event.read_confirms < std::numeric_limits<std::uint8_t>::max()) {
        ++event.read_confirms;
    }
    // With the limit at 2, an event stored with 0 confirmations leaves on the third.
    if (event.read_confirms <= READ_CONFIRMS_TO_COMMIT) {
        return std::nullopt;
    }
    Event committed = std::move(event);
    remove(it);
    return committed;
}

const Event* UnreadEvents::find(const EventHash& id) const {
    const auto it = events_.find(id);
    return it == events_.end() ? nullptr : &it->second.event;
}

std::vector<Event> UnreadEvents::events() const {
    std::vector<Event> copies;
    copies.reserve(events_.size());
    for (const auto& [arrival, id] : by_arrival_) {
        copies.push_back(events_.at(id).event);
    }
    return copies;
}

// The iterator must point at a held entry. Its fields are the keys into the indexes, so the map
// entry goes last.
void UnreadEvents::remove(std::unordered_map<EventHash, Entry, EventHashHasher>::iterator it) {
    by_expiry_.erase({it->second.expiry, it->second.arrival});
    by_timestamp_.erase({it->second.timestamp, it->second.arrival});
    by_arrival_.erase(it->second.arrival);
    events_.erase(it);
}

UnreadEventsPtr make_unread_events(UnreadEvents::Clock clock) {
    return std::make_shared<korvel::system::AsyncLocked<UnreadEvents>>(std::move(clock));
}

}  // namespace veyd2
