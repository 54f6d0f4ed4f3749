// The local messages on their way to the clients. Each carries a ticket that
// every copy of the message shares and that the line it becomes holds until
// the writer has written it; the message task takes a ticket before each
// message, so the senders wait while some receiver is behind.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace veyd2::irc {

namespace asio = boost::asio;

// The message counts as in flight while any holder of its ticket exists.
using DeliveryTicket = std::shared_ptr<const void>;

class DeliveryWindow {
public:
    // At most `limit` messages in flight; a limit of 0 counts as 1.
    explicit DeliveryWindow(std::size_t limit);

    // Hands out one more ticket once fewer than `limit` are held. After a
    // full window it waits until half of it has drained, so that a receiver
    // at its limit does not wake the message task for every line it reads.
    // Honours cancellation.
    asio::awaitable<DeliveryTicket> acquire();
    // A ticket when one is free now, else null.
    DeliveryTicket try_acquire();

private:
    struct State;
    struct Ticket;
    std::shared_ptr<State> state_;
};

}  // namespace veyd2::irc
