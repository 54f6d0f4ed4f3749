// The one queue through which every event that enters the event graph reaches
// the IRC side. It holds both of its ends, so it never closes while it exists.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/system/queue.hpp"
#include "veyd/chat/event.hpp"

namespace veyd2 {

class EventsQueue;
using EventsQueuePtr = std::shared_ptr<EventsQueue>;

class EventsQueue {
public:
    static EventsQueuePtr make();

    // Never waits for a reader: the queue is unbounded.
    korvel::Result<> dispatch(Event event);
    // The oldest event, waiting while there is none.
    boost::asio::awaitable<korvel::Result<Event>> receive();

private:
    EventsQueue();
    explicit EventsQueue(std::pair<korvel::system::QueueSender<Event>,
                                   korvel::system::QueueReceiver<Event>> ends);

    korvel::system::QueueSender<Event> sender_;
    korvel::system::QueueReceiver<Event> receiver_;
};

}  // namespace veyd2
