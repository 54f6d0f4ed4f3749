// What the IRC side needs of the rest of the daemon, each as a narrow
// interface: the daemon wires them to the event graph, the view and the P2P
// node; the tests to fakes or to the real objects.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/irc/messages.hpp"

namespace veyd2::irc {

namespace asio = boost::asio;

// The event graph, as the message task reads it.
class GraphRoot {
public:
    virtual ~GraphRoot() = default;
    // The graph's current root and the clock in milliseconds, read together
    // under the graph's lock.
    virtual asio::awaitable<std::pair<EventHash, std::uint64_t>> root_and_time() = 0;
};

// The P2P node, as the message task uses it.
class PeerBroadcast {
public:
    virtual ~PeerBroadcast() = default;
    // Sends the event that the local client `writer` typed as an "event"
    // message to every connected peer (P2p::broadcast), which logs its own
    // failures and the lack of peers.
    virtual asio::awaitable<void> broadcast(Event event, ClientId writer) = 0;
    // The events in their order, as one hand-over where that saves one.
    virtual asio::awaitable<void> broadcast_all(std::vector<std::pair<Event, ClientId>> events) {
        for (auto& [event, writer] : events) co_await broadcast(std::move(event), writer);
    }
};

// The view of the events queue: every event that enters the graph, once.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next event (View::process under the view's lock); fails only when
    // the queue has closed.
    virtual asio::awaitable<korvel::Result<Event>> next() = 0;
};

}  // namespace veyd2::irc
