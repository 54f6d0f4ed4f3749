// The notifier between the clients and the message task, served in turns:
// what a client typed waits in its own lane, and the message task takes one
// message from each client that has one pending, in turn. A burst from one
// client therefore delays another client's line by at most one round. A lane
// holds few messages: a client whose lane is full is not read until the
// message task has taken from it, so a fast sender waits on its own socket.
//
// Close rules as for the library's queues: the receiving end reports closed
// once every sender (the listener's end and every lane) has gone and nothing
// is pending; once the receiving end has gone, sending fails.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "korvel/error/error.hpp"
#include "veyd/irc/messages.hpp"

namespace veyd2::irc {

namespace asio = boost::asio;

using NotifierItem = std::pair<NotifierMsg, ClientId>;

namespace inbox_detail {
struct Shared;
struct Lane;
}  // namespace inbox_detail

class InboxReceiver;

// One client's end. What it sent is delivered even after it has gone.
class InboxLane {
public:
    ~InboxLane();
    InboxLane(const InboxLane&) = delete;
    InboxLane& operator=(const InboxLane&) = delete;

    // Never waits; QueueSendError once the message task has gone.
    korvel::Result<void> send(NotifierMsg msg);
    // Returns at once while the lane holds fewer messages than its bound;
    // from a full lane, once half of it has been taken, or when the message
    // task has gone. Honours cancellation.
    asio::awaitable<void> room();

private:
    friend class InboxSender;
    InboxLane(std::shared_ptr<inbox_detail::Shared> shared, std::shared_ptr<inbox_detail::Lane> lane);
    std::shared_ptr<inbox_detail::Shared> shared_;
    std::shared_ptr<inbox_detail::Lane> lane_;
};

// The listener's end, from which every client gets its lane.
class InboxSender {
public:
    InboxSender(const InboxSender& other);
    InboxSender(InboxSender&&) noexcept = default;
    InboxSender& operator=(const InboxSender&) = delete;
    ~InboxSender();

    std::shared_ptr<InboxLane> lane(ClientId id) const;

private:
    friend std::pair<InboxSender, InboxReceiver> fair_inbox(std::size_t per_client);
    explicit InboxSender(std::shared_ptr<inbox_detail::Shared> shared);
    std::shared_ptr<inbox_detail::Shared> shared_;
};

// The message task's end.
class InboxReceiver {
public:
    InboxReceiver(InboxReceiver&&) noexcept = default;
    InboxReceiver(const InboxReceiver&) = delete;
    ~InboxReceiver();

    // The oldest message of the client whose turn it is; waits while nothing
    // is pending. QueueRecvError once every sender has gone and all is taken.
    // A cancelled receive takes nothing.
    asio::awaitable<korvel::Result<NotifierItem>> receive();
    // As `receive` when a message is pending; nothing otherwise.
    std::optional<NotifierItem> try_receive();

private:
    friend std::pair<InboxSender, InboxReceiver> fair_inbox(std::size_t per_client);
    explicit InboxReceiver(std::shared_ptr<inbox_detail::Shared> shared);
    std::shared_ptr<inbox_detail::Shared> shared_;
};

// A lane holds at most `per_client` messages before its client waits (at least one).
std::pair<InboxSender, InboxReceiver> fair_inbox(std::size_t per_client);

}  // namespace veyd2::irc
