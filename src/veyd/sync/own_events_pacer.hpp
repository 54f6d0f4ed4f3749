// The node's own events on their way to its peers. A peer answers every event
// that is new to it with an "inv"; until that inv comes back the event is in
// flight towards that peer. The node's next own event goes to all peers at
// once, as a broadcast, when no peer has `in_flight` of them in flight; until
// then it waits here, in the lane of the local client that wrote it, and the
// lanes take turns. So a burst typed on this node goes out at the pace of
// its slowest peer instead of being dropped at that peer's full outgoing
// queue, and what the burst makes the nodes send each other (announcements,
// requests, answers) stays within their queues, so that no node waits on
// another's reading. The node's own clients never wait for a peer here.
//
// A peer that lets an event go unannounced for `ack_wait` (a peer that never
// announces, or an inv lost on the way) is not waited for again: it takes the
// events as they go out, unpaced. When the waiting events hold more than
// `kept_bytes`, the oldest of the fullest lane go out unpaced (a peer too slow for them then
// loses them at its outgoing queue, with the broadcast's error line).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "korvel/net/channel/outgoing_packet.hpp"
#include "veyd/chat/event_hash.hpp"

namespace veyd2 {

class OwnEventsPacer {
public:
    using Clock = std::chrono::steady_clock;
    // Queues a packet on the peer's channel without waiting; false when the
    // channel refused it (it logs why).
    using Offer = std::function<bool(const korvel::net::OutgoingPacketPtr&)>;

    struct Limits {
        std::size_t in_flight;
        Clock::duration ack_wait;
        std::size_t kept_bytes;
    };

    // `clock` is the steady clock but in tests.
    explicit OwnEventsPacer(Limits limits, std::function<Clock::time_point()> clock = Clock::now);

    // The peer takes the events that go out from now on, until the returned
    // handle goes.
    [[nodiscard]] std::shared_ptr<void> open(korvel::net::PacketSource peer, Offer offer);
    // The peer has announced `id`.
    void acknowledged(korvel::net::PacketSource peer, const EventHash& id);
    // Sends the event that `writer` wrote to every open peer as its turn
    // comes; false, and nothing kept, when no peer is open.
    bool publish(const EventHash& id, korvel::net::OutgoingPacketPtr packet, std::uint64_t writer);
    // Lets go of the peers that keep an event unannounced past its wait;
    // runs until cancelled.
    boost::asio::awaitable<void> run();

private:
    struct State;
    std::shared_ptr<State> state_;
};

using OwnEventsPacerPtr = std::shared_ptr<OwnEventsPacer>;

}  // namespace veyd2
