// The IRC server: the listener for local IRC clients, one task per client,
// and the two fan-out tasks: the message task (what a local client typed
// becomes an event, shown at once to the other local clients and sent to the
// peers) and the view task (what enters the event graph is shown to every
// client, unless this server has handled it already).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/subscriber.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/links.hpp"
#include "veyd/irc/messages.hpp"
#include "veyd/seen_set.hpp"
#include "veyd/settings.hpp"

namespace veyd2::irc {

using ClientSubscriberPtr = korvel::system::SubscriberPtr<ClientSubMsg>;
using NotifierItem = std::pair<NotifierMsg, ClientId>;

// The IRC side's own filter of event ids, shared by the two fan-out tasks.
class IrcSeen {
public:
    // True when the id is new and now held.
    bool push(const EventHash& id) {
        std::lock_guard lock(mutex_);
        return ids_->push(id);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<SeenSet<EventHash>> ids_ = std::make_unique<SeenSet<EventHash>>();
};
using IrcSeenPtr = std::shared_ptr<IrcSeen>;

class IrcServer {
public:
    // Never fails; the result type leaves room for settings that could.
    static korvel::Result<IrcServer> make(Args settings, std::shared_ptr<PeerBroadcast> p2p,
                                          std::shared_ptr<GraphRoot> model,
                                          std::shared_ptr<EventSource> view,
                                          std::shared_ptr<UnreadSource> unread_events,
                                          ClientSubscriberPtr client_subscriber);

    // Spawns the fan-out tasks, then listens; returns only when the listener
    // could not be set up.
    asio::awaitable<korvel::Result<void>> start(korvel::system::ExecutorPtr executor);

    // The listener's address once it is bound, or none when set-up failed.
    std::shared_future<std::optional<asio::ip::tcp::endpoint>> bound() const { return bound_; }

    static asio::awaitable<korvel::Result<void>> listen_to_msgs(
        std::shared_ptr<PeerBroadcast> p2p, std::shared_ptr<GraphRoot> model, IrcSeenPtr seen,
        korvel::system::QueueReceiver<NotifierItem> notifier, ClientSubscriberPtr subscriber);
    static asio::awaitable<korvel::Result<void>> listen_to_view(std::shared_ptr<EventSource> view,
                                                                IrcSeenPtr seen,
                                                                ClientSubscriberPtr subscriber);

private:
    struct Listener;

    IrcServer() = default;
    asio::awaitable<korvel::Result<void>> listen(korvel::system::QueueSender<NotifierItem> notifier,
                                                 korvel::system::ExecutorPtr executor);
    asio::awaitable<korvel::Result<Listener>> setup_listener(asio::any_io_executor ex);
    // Hands one accepted connection (plain or TLS) to its client task.
    template <class Stream>
    asio::awaitable<korvel::Result<void>> process_connection(
        Stream stream, std::string address, korvel::system::QueueSender<NotifierItem> notifier);

    std::optional<Args> settings_;
    std::shared_ptr<PeerBroadcast> p2p_;
    std::shared_ptr<GraphRoot> model_;
    std::shared_ptr<EventSource> view_;
    std::shared_ptr<UnreadSource> unread_events_;
    ClientSubscriberPtr client_subscriber_;
    IrcSeenPtr seen_;
    std::shared_ptr<std::promise<std::optional<asio::ip::tcp::endpoint>>> bound_promise_;
    std::shared_future<std::optional<asio::ip::tcp::endpoint>> bound_;
};

}  // namespace veyd2::irc
