/*
 * Forwards each process call to receive on the shared queue; make_view puts the reader behind an
 * async lock.
 */
#include "veyd/chat/view.hpp"

#include <utility>

namespace veyd2 {

View::View(EventsQueuePtr queue) : queue_(std::move(queue)) {}

boost::asio::awaitable<korvel::Result<Event>> View::process() { co_return co_await queue_->receive(); }

ViewPtr make_view(EventsQueuePtr queue) {
    return std::make_shared<korvel::system::AsyncLocked<View>>(std::move(queue));
}

}  // namespace veyd2
