/*
 * Forwards each call to the daemon object that the link wraps. The node calls go straight to the
 * P2P handle, while the graph, view and unread-table calls first await that object's lock and hold
 * the guard until they return.
 */
#include "veyd/daemon_links.hpp"

#include "veyd/current_time.hpp"

namespace veyd2 {

asio::awaitable<korvel::rpc::Json> NodeLink::get_info() { co_return co_await p2p_->get_info(); }

asio::awaitable<void> NodeLink::broadcast(Event event) {
    // The node logs its own send failures and the lack of peers; it always succeeds.
    (void)co_await p2p_->broadcast(std::move(event));
}

asio::awaitable<std::pair<EventHash, std::uint64_t>> GraphLink::root_and_time() {
    auto model = co_await model_->lock();
    co_return std::pair{model->root(), get_current_time()};
}

asio::awaitable<korvel::Result<Event>> ViewLink::next() {
    auto view = co_await view_->lock();
    // The guard lives across this inner wait, so a second caller queues at the lock until the
    // event is delivered.
    co_return co_await view->process();
}

asio::awaitable<std::vector<irc::UnreadMessage>> UnreadLink::copy() {
    auto unread = co_await unread_->lock();
    std::vector<irc::UnreadMessage> messages;
    for (const Event& event : unread->events()) {
        messages.push_back(irc::UnreadMessage{event.timestamp, event.privmsg()});
    }
    co_return messages;
}

}  // namespace veyd2
