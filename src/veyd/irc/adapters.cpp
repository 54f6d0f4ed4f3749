/*
 * Wraps the daemon's shared objects in file-local classes and hands them out as shared pointers to
 * the IRC interfaces, so that callers depend on those interfaces alone. The root, event and unread
 * adapters await a lock on each call. The broadcast adapter takes none itself and chooses between
 * the pacer and the plain P2P broadcast.
 */
#include "veyd/irc/adapters.hpp"

#include <utility>
#include <vector>

#include "veyd/chat/current_time.hpp"

namespace veyd2::irc {

namespace {

class ModelRoot final : public GraphRoot {
public:
    explicit ModelRoot(ModelPtr model) : model_(std::move(model)) {}

    asio::awaitable<std::pair<EventHash, std::uint64_t>> root_and_time() override {
        auto model = co_await model_->lock();
        // The clock is read while the graph is still locked, so no change to the graph can fall
        // between the root and its time.
        co_return std::pair{model->root(), get_current_time()};
    }

private:
    ModelPtr model_;
};

class ViewSource final : public EventSource {
public:
    explicit ViewSource(ViewPtr view) : view_(std::move(view)) {}

    asio::awaitable<korvel::Result<Event>> next() override {
        auto view = co_await view_->lock();
        co_return co_await view->process();
    }

private:
    ViewPtr view_;
};

class NodeBroadcast final : public PeerBroadcast {
public:
    NodeBroadcast(korvel::net::P2pPtr p2p, OwnEventsPacerPtr own_events)
        : p2p_(std::move(p2p)), own_events_(std::move(own_events)) {}

    // The node logs its own send failures. Before any peer's event sync runs
    // the event goes out as a plain broadcast, which also reports the lack of
    // peers.
    asio::awaitable<void> broadcast(Event event, ClientId writer) override {
        // A true result ends the call, so the event leaves by one route only. It is passed here as
        // an lvalue and is moved from only in the fallback below.
        if (own_events_->publish(event.hash(), korvel::net::encode_packet(event), writer)) co_return;
        (void)co_await p2p_->broadcast(std::move(event));
    }

private:
    korvel::net::P2pPtr p2p_;
    OwnEventsPacerPtr own_events_;
};

class UnreadCopy final : public UnreadSource {
public:
    explicit UnreadCopy(UnreadEventsPtr unread_events) : unread_events_(std::move(unread_events)) {}

    asio::awaitable<std::vector<UnreadMessage>> copy() override {
        std::vector<Event> events;
        {
            // The enclosing block ends the guard's life before the messages are built, so others
            // wait for the table only as long as the copy of its events takes.
            auto table = co_await unread_events_->lock();
            events = table->events();
        }
        std::vector<UnreadMessage> messages;
        messages.reserve(events.size());
        for (auto& event : events) {
            // These events are this coroutine's own copies, so moving their texts out leaves the
            // table as it was.
            messages.push_back({event.timestamp, std::move(event.privmsg())});
        }
        co_return messages;
    }

private:
    UnreadEventsPtr unread_events_;
};

}  // namespace

std::shared_ptr<GraphRoot> graph_root_of(ModelPtr model) {
    return std::make_shared<ModelRoot>(std::move(model));
}

std::shared_ptr<EventSource> event_source_of(ViewPtr view) {
    return std::make_shared<ViewSource>(std::move(view));
}

std::shared_ptr<PeerBroadcast> peer_broadcast_of(korvel::net::P2pPtr p2p, OwnEventsPacerPtr own_events) {
    return std::make_shared<NodeBroadcast>(std::move(p2p), std::move(own_events));
}

std::shared_ptr<UnreadSource> unread_source_of(UnreadEventsPtr unread_events) {
    return std::make_shared<UnreadCopy>(std::move(unread_events));
}

}  // namespace veyd2::irc
