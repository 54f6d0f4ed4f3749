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
#include "veyd/irc/client.hpp"
#include "veyd/irc/client_directory.hpp"
#include "veyd/irc/delivery_window.hpp"
#include "veyd/irc/fair_inbox.hpp"
#include "veyd/irc/limits.hpp"
#include "veyd/irc/links.hpp"
#include "veyd/irc/messages.hpp"
#include "veyd/irc/unregistered.hpp"
#include "veyd/chat/seen_set.hpp"
#include "veyd/config/settings.hpp"

namespace veyd2::irc {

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
                                          ClientDirectoryPtr clients,
                                          IrcLimits limits = {});

    // Spawns the fan-out tasks, then listens; returns only when the listener
    // could not be set up.
    asio::awaitable<korvel::Result<void>> start(korvel::system::ExecutorPtr executor);

    // The listener's address once it is bound, or none when set-up failed.
    std::shared_future<std::optional<asio::ip::tcp::endpoint>> bound() const { return bound_; }

    // The message task: takes the clients' messages in turns, shows each to
    // the other local clients, then hands it to `p2p`. It waits for a place
    // in `window` before taking a message, so that it never runs further
    // ahead of the slowest local receiver. An exception costs only the
    // message at hand; the task goes on.
    static asio::awaitable<korvel::Result<void>> listen_to_msgs(
        std::shared_ptr<PeerBroadcast> p2p, std::shared_ptr<GraphRoot> model, IrcSeenPtr seen,
        InboxReceiver notifier, ClientDirectoryPtr clients, std::shared_ptr<DeliveryWindow> window);
    // The view task; as the message task, an exception costs only the event at hand.
    static asio::awaitable<korvel::Result<void>> listen_to_view(std::shared_ptr<EventSource> view,
                                                                IrcSeenPtr seen, ClientDirectoryPtr clients);

private:
    struct Listener;

    IrcServer() = default;
    asio::awaitable<korvel::Result<void>> listen(InboxSender notifier, korvel::system::ExecutorPtr executor);
    asio::awaitable<korvel::Result<Listener>> setup_listener(asio::any_io_executor ex);
    // Hands one accepted connection (plain or TLS) to its client task, and
    // logs the outcome; an exception costs only this connection.
    template <class Stream>
    asio::awaitable<void> hand_over(Stream stream, std::string address, InboxSender notifier,
                                    UnregisteredSlot slot);
    template <class Stream>
    asio::awaitable<korvel::Result<void>> process_connection(Stream stream, std::string address,
                                                             InboxSender notifier, UnregisteredSlot slot);

    std::optional<Args> settings_;
    IrcLimits limits_;
    std::shared_ptr<UnregisteredConnections> unregistered_;
    std::shared_ptr<PeerBroadcast> p2p_;
    std::shared_ptr<GraphRoot> model_;
    std::shared_ptr<EventSource> view_;
    std::shared_ptr<UnreadSource> unread_events_;
    ClientDirectoryPtr clients_;
    IrcSeenPtr seen_;
    std::shared_ptr<std::promise<std::optional<asio::ip::tcp::endpoint>>> bound_promise_;
    std::shared_future<std::optional<asio::ip::tcp::endpoint>> bound_;
};

}  // namespace veyd2::irc
