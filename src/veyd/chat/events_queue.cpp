/*
 * Wraps the two ends of one unbounded queue in a shared object.
 */
#include "veyd/chat/events_queue.hpp"

namespace veyd2 {

EventsQueuePtr EventsQueue::make() { return EventsQueuePtr(new EventsQueue()); }

// Delegating lets a single call supply both ends; one call for each member would give two
// unconnected queues.
EventsQueue::EventsQueue() : EventsQueue(korvel::system::unbounded_queue<Event>()) {}

EventsQueue::EventsQueue(std::pair<korvel::system::QueueSender<Event>,
                                   korvel::system::QueueReceiver<Event>> ends)
    : sender_(std::move(ends.first)), receiver_(std::move(ends.second)) {}

korvel::Result<> EventsQueue::dispatch(Event event) { return sender_.send(std::move(event)); }

boost::asio::awaitable<korvel::Result<Event>> EventsQueue::receive() {
    co_return co_await receiver_.receive();
}

}  // namespace veyd2
