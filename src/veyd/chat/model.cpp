/*
 * Feeds events to the graph, passes the newly linked ones to the queue, and builds the shared
 * model behind its lock.
 */
#include "veyd/chat/model.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "korvel/log/log.hpp"

namespace veyd2 {

Model::Model(EventsQueuePtr queue, EventGraphLimits limits) : graph_(limits), queue_(std::move(queue)) {}

void Model::add(const Event& event) {
    switch (graph_.add(event)) {
    // Linked also covers an event that the same add pruned again, so the queue may deliver an
    // event the graph no longer holds.
    case EventGraph::AddOutcome::Linked:
        // The queue keeps both of its ends: a refusal means memory is corrupt.
        if (!queue_->dispatch(event)) {
            std::fputs("error dispatching the event\n", stderr);
            std::abort();
        }
        break;
    case EventGraph::AddOutcome::NoParent:
        KLOG_ERROR_LIMITED("veyd2::model", "No parent found, Orphan is not relinked");
        break;
    case EventGraph::AddOutcome::Duplicate: break;
    }
}

ModelPtr make_model(EventsQueuePtr queue, EventGraphLimits limits) {
    return std::make_shared<korvel::system::AsyncLocked<Model>>(std::move(queue), limits);
}

}  // namespace veyd2
