// The IRC side's reader of the event queue.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/system/async_mutex.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/events_queue.hpp"

namespace veyd2 {

class View {
public:
    explicit View(EventsQueuePtr queue);

    // The next event that entered the graph, in the order they entered it.
    boost::asio::awaitable<korvel::Result<Event>> process();

private:
    EventsQueuePtr queue_;
};

// The one view, behind the mutex that its reader task holds while it waits.
using ViewPtr = std::shared_ptr<korvel::system::AsyncLocked<View>>;

ViewPtr make_view(EventsQueuePtr queue);

}  // namespace veyd2
