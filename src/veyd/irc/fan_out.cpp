// The IRC server's two fan-out tasks: the message task and the view task.
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <tuple>
#include <vector>

#include "korvel/log/log.hpp"
#include "veyd/irc/server.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/irc/task_failure.hpp"

namespace veyd2::irc {

namespace {

using korvel::Result;
using korvel::fail;

// One step of a fan-out task. An exception is logged and costs only this
// step; the task goes on with the next. A failure of the step itself (its
// queue has closed) is returned.
asio::awaitable<Result<void>> survive(const char* task, asio::awaitable<Result<void>> step) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    KLOG_ERROR(SERVER_TARGET, "[IRC SERVER] {} failed, going on: {}", task, exception_text(failure));
    co_return Result<void>{};
}

// Takes what the clients have typed: one message, waiting for it, then those
// pending at once, up to a batch, each with its own ticket.
asio::awaitable<Result<void>> one_batch(PeerBroadcast& p2p, GraphRoot& model, IrcSeen& seen,
                                        InboxReceiver& notifier, ClientDirectory& clients, DeliveryWindow& window) {
    auto ticket = co_await window.acquire();
    auto first = co_await notifier.receive();
    if (!first) co_return fail(first.error());
    std::vector<Publication> shown;
    std::vector<std::pair<Event, ClientId>> events;
    std::optional<NotifierItem> item = std::move(*first);
    while (item) {
        if (auto* privmsg = std::get_if<NotifierMsg::PrivMsg>(&item->first.value)) {
            Event event;
            event.action = privmsg->msg;
            std::tie(event.parent_hash, event.timestamp) = co_await model.root_and_time();
            shown.push_back(Publication{
                ClientSubMsg{ClientSubMsg::PrivMsg{PublishedMsg::make(std::move(privmsg->msg), std::move(ticket))}},
                item->second});
            events.emplace_back(std::move(event), item->second);
        }
        item.reset();
        if (shown.size() >= MESSAGE_BATCH) break;
        ticket = window.try_acquire();
        if (ticket) item = notifier.try_receive();
    }
    // Local clients see them at once, before any peer, whatever happens next.
    clients.publish_all(shown);
    std::erase_if(events, [&seen](const auto& own) { return !seen.push(own.first.hash()); });
    co_await p2p.broadcast_all(std::move(events));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> one_event(EventSource& view, IrcSeen& seen, ClientDirectory& clients) {
    auto event = co_await view.next();
    if (!event) co_return fail(event.error());
    if (!seen.push(event->hash())) co_return Result<void>{};
    clients.publish(ClientSubMsg{ClientSubMsg::PrivMsg{PublishedMsg::make(event->privmsg(), nullptr)}});
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> IrcServer::listen_to_msgs(std::shared_ptr<PeerBroadcast> p2p,
                                                        std::shared_ptr<GraphRoot> model, IrcSeenPtr seen,
                                                        InboxReceiver notifier, ClientDirectoryPtr clients,
                                                        std::shared_ptr<DeliveryWindow> window) {
    for (;;) {
        // Named, not a temporary in the co_await's arguments (g++ 12).
        auto step = one_batch(*p2p, *model, *seen, notifier, *clients, *window);
        auto done = co_await survive("Message task", std::move(step));
        if (!done) co_return done;
    }
}

asio::awaitable<Result<void>> IrcServer::listen_to_view(std::shared_ptr<EventSource> view, IrcSeenPtr seen,
                                                        ClientDirectoryPtr clients) {
    for (;;) {
        auto step = one_event(*view, *seen, *clients);
        auto done = co_await survive("View task", std::move(step));
        if (!done) co_return done;
    }
}

}  // namespace veyd2::irc
