// The event graph as the daemon shares it: every event it links is handed to
// the events queue, and an event whose parent is unknown is logged and dropped.
// The graph has no lock of its own; holders of the ModelPtr lock it for a
// whole operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/system/async_mutex.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/event_graph.hpp"
#include "veyd/chat/events_queue.hpp"

namespace veyd2 {

class Model {
public:
    explicit Model(EventsQueuePtr queue, EventGraphLimits limits = {});

    // Links the event under its parent (under the root when its parent was
    // pruned for the graph's capacity), hands a copy to the queue, then prunes
    // and moves the root. An id that is a node or was pruned changes nothing.
    void add(const Event& event);

    // The parent of every event that a local client writes.
    const EventHash& root() const { return graph_.root(); }
    bool contains(const EventHash& id) const { return graph_.contains(id); }
    // A node, or pruned for the capacity not long ago: not to be fetched again.
    bool knows(const EventHash& id) const { return graph_.knows(id); }
    bool is_leaf(const EventHash& id) const { return graph_.is_leaf(id); }
    std::vector<EventHash> find_leaves() const { return graph_.find_leaves(); }
    // The `limit` most recently committed leaves, oldest first.
    std::vector<EventHash> find_recent_leaves(std::size_t limit) const {
        return graph_.find_recent_leaves(limit);
    }
    std::optional<Event> get_event(const EventHash& id) const { return graph_.get_event(id); }
    std::vector<Event> get_event_children(const EventHash& id, const std::optional<EventHash>& after = {},
                                          std::size_t limit = SIZE_MAX) const {
        return graph_.get_event_children(id, after, limit);
    }
    // The head, depths, heights and fork points.
    const EventGraph& graph() const { return graph_; }

private:
    EventGraph graph_;
    EventsQueuePtr queue_;
};

using ModelPtr = std::shared_ptr<korvel::system::AsyncLocked<Model>>;

ModelPtr make_model(EventsQueuePtr queue, EventGraphLimits limits = {});

}  // namespace veyd2
