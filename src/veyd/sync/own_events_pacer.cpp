/*
 * Holds back locally published events so that no paced peer has more than a set number of them
 * unacknowledged. Events queue in one lane per writer, and each publish, acknowledgement, peer
 * departure and timer tick runs State::serve, which sends what the limits allow. A sent event goes
 * to all open peers at once, so the slowest paced peer sets the speed until it acknowledges or its
 * wait runs out. One mutex guards the shared state; State's own methods do not take it and expect
 * the caller to hold it.
 */
#include "veyd/sync/own_events_pacer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace veyd2 {

namespace {

using korvel::net::OutgoingPacketPtr;
using korvel::net::PacketSource;
using Clock = OwnEventsPacer::Clock;

struct Entry {
    EventHash id;
    OutgoingPacketPtr packet;
};

// One local writer's events that have not gone out yet, oldest first.
struct Lane {
    std::deque<Entry> entries;
    // Sum of the wire sizes of `entries`.
    std::size_t bytes = 0;
};

struct Peer {
    OwnEventsPacer::Offer offer;
    // Turns false when an acknowledgement is overdue and stays so until the peer is opened again;
    // such a peer still gets events but no longer delays them.
    bool paced = true;
    // Sent to this peer, accepted by its offer and not yet acknowledged.
    std::unordered_set<EventHash, EventHashHasher> pending;
    // In the order sent; entries announced meanwhile are dropped lazily.
    std::deque<std::pair<EventHash, Clock::time_point>> order;
};

}  // namespace

// Shared by the pacer, the handles from open and the run coroutine, so a handle may outlive the
// pacer.
struct OwnEventsPacer::State {
    // A limit of 0 is raised to 1; with 0, a paced peer would count as full even with nothing
    // pending.
    State(Limits l, std::function<Clock::time_point()> c)
        : limits{std::max<std::size_t>(l.in_flight, 1), l.ack_wait, l.kept_bytes}, clock(std::move(c)) {}

    const Limits limits;
    const std::function<Clock::time_point()> clock;
    std::mutex mutex;
    std::map<PacketSource, Peer> peers;
    // The events that have not gone out yet, by writer; the writers take
    // turns, so that a burst of one holds the others' lines back by at most
    // one of its events each.
    std::map<std::uint64_t, Lane> lanes;
    // Holds a writer exactly once while its lane has entries, and not otherwise.
    std::deque<std::uint64_t> turns;
    std::size_t bytes = 0;

    // A single full paced peer is enough to stop paced sending to everyone.
    bool room() const {
        return std::none_of(peers.begin(), peers.end(), [this](const auto& entry) {
            return entry.second.paced && entry.second.pending.size() >= limits.in_flight;
        });
    }

    // Entries are in sending order, so the first one still pending decides: sent at 10 s with a
    // wait of 2 s, it is overdue from 12 s on.
    void expire(Peer& peer, Clock::time_point now) const {
        while (!peer.order.empty()) {
            const auto& [id, sent] = peer.order.front();
            if (!peer.pending.contains(id)) {
                peer.order.pop_front();
            } else if (sent + limits.ack_wait <= now) {
                peer.paced = false;
                peer.pending.clear();
                peer.order.clear();
            } else {
                return;
            }
        }
    }

    // Sends the oldest event of `writer`, whose turn it is, to every peer.
    void send_next(std::uint64_t writer, bool paced, Clock::time_point now) {
        Lane& lane = lanes.at(writer);
        // Moved out first, because the lane may be erased below and `lane` then dangles.
        const Entry entry = std::move(lane.entries.front());
        lane.entries.pop_front();
        const std::size_t size = entry.packet->wire().size();
        lane.bytes -= size;
        bytes -= size;
        // Searches the whole queue, since a writer picked by size need not be at the front.
        std::erase(turns, writer);
        if (lane.entries.empty()) {
            lanes.erase(writer);
        } else {
            turns.push_back(writer);
        }
        for (auto& [source, peer] : peers) {
            // Each peer is offered the packet; the later conditions only decide whether it counts
            // as in flight. The offer runs under the mutex and so must not call back into the
            // pacer.
            if (peer.offer(entry.packet) && paced && peer.paced && peer.pending.insert(entry.id).second) {
                peer.order.emplace_back(entry.id, now);
            }
        }
    }

    // Past the cap, the writer that holds the most goes first, unpaced.
    std::uint64_t largest() const {
        // Needs at least one lane, which holds while `bytes` is above zero. On a tie the lowest
        // writer number wins.
        return std::max_element(lanes.begin(), lanes.end(), [](const auto& a, const auto& b) {
                   return a.second.bytes < b.second.bytes;
               })->first;
    }

    // Expiry comes first, so that a silent peer stops blocking in the same pass. With no room, a
    // cap of 1000 and lanes of 700 and 500 bytes, the first lane's oldest event goes out; if it
    // has 300 bytes, 900 remain and sending stops.
    void serve(Clock::time_point now) {
        for (auto& [source, peer] : peers) expire(peer, now);
        while (!turns.empty() && room()) send_next(turns.front(), true, now);
        while (bytes > limits.kept_bytes) send_next(largest(), false, now);
    }

    void clear() {
        lanes.clear();
        turns.clear();
        bytes = 0;
    }
};

OwnEventsPacer::OwnEventsPacer(Limits limits, std::function<Clock::time_point()> clock)
    : state_(std::make_shared<State>(limits, std::move(clock))) {}

std::shared_ptr<void> OwnEventsPacer::open(PacketSource peer, Offer offer) {
    {
        std::lock_guard lock(state_->mutex);
        Peer entry;
        entry.offer = std::move(offer);
        state_->peers.insert_or_assign(peer, std::move(entry));
    }
    // The handle holds a null pointer, so it tests as false; its only purpose is the deleter,
    // which runs when the last copy is dropped and closes the peer.
    return std::shared_ptr<void>(nullptr, [state = state_, peer](void*) {
        // Declared before the lock, so destroyed after it: the peer's offer
        // may hold the last reference to its channel.
        Peer closed;
        std::lock_guard lock(state->mutex);
        const auto it = state->peers.find(peer);
        if (it == state->peers.end()) return;
        closed = std::move(it->second);
        state->peers.erase(it);
        // With nobody left to send to, queued events are dropped, not kept for the next peer.
        if (state->peers.empty()) state->clear();
        // The departed peer may have been the one that was full.
        state->serve(state->clock());
    });
}

void OwnEventsPacer::acknowledged(PacketSource peer, const EventHash& id) {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->peers.find(peer);
    // Unknown or repeated acknowledgements free no room, so they end here.
    if (it == state_->peers.end() || it->second.pending.erase(id) == 0) return;
    state_->serve(state_->clock());
}

bool OwnEventsPacer::publish(const EventHash& id, OutgoingPacketPtr packet, std::uint64_t writer) {
    std::lock_guard lock(state_->mutex);
    // False means the event was neither sent nor queued.
    if (state_->peers.empty()) return false;
    // Read before the packet is moved into the lane.
    const std::size_t size = packet->wire().size();
    Lane& lane = state_->lanes[writer];
    // Must come before the push: an empty lane is what shows that the writer is not in `turns`
    // yet.
    if (lane.entries.empty()) state_->turns.push_back(writer);
    lane.entries.push_back(Entry{id, std::move(packet)});
    lane.bytes += size;
    state_->bytes += size;
    state_->serve(state_->clock());
    return true;
}

// Without this loop an overdue peer would be noticed only at the next publish, acknowledgement or
// close. With a wait of 2 s it looks every 500 ms. It has no exit of its own and ends when the
// wait throws, as on cancellation.
boost::asio::awaitable<void> OwnEventsPacer::run() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto state = state_;
    const Clock::duration tick = std::max<Clock::duration>(state->limits.ack_wait / 4, std::chrono::milliseconds(1));
    for (;;) {
        timer.expires_after(tick);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // Released at the end of each pass, so the mutex is not held across the wait.
        std::lock_guard lock(state->mutex);
        state->serve(state->clock());
    }
}

}  // namespace veyd2
