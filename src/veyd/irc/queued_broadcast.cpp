/*
 * Puts a bounded channel between the caller of a broadcast and the node that carries it out. Both
 * broadcast forms send a batch into the channel, and one draining coroutine takes batches out and
 * passes their events on singly, which keeps their order. A full channel suspends the sender until
 * a batch is taken.
 */
#include "veyd/irc/queued_broadcast.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>
#include <vector>

#include "korvel/log/log.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/irc/task_failure.hpp"

namespace veyd2::irc {

namespace {

// Batches of events, each handed over whole.
using Batch = std::vector<std::pair<Event, ClientId>>;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Batch)>;

class QueuedBroadcast final : public PeerBroadcast {
public:
    // The capacity counts batches, not events: with a capacity of 2, two waiting batches of five
    // events hold ten.
    QueuedBroadcast(const asio::any_io_executor& strand, std::size_t capacity)
        : events_(std::make_shared<Channel>(strand, capacity)) {}

    asio::awaitable<void> broadcast(Event event, ClientId writer) override {
        Batch one;
        one.emplace_back(std::move(event), writer);
        co_await broadcast_all(std::move(one));
    }

    asio::awaitable<void> broadcast_all(Batch events) override {
        if (events.empty()) co_return;
        // as_tuple delivers a channel error as a value, which is dropped here, so a closed channel
        // does not throw at the sender.
        co_await events_->async_send(boost::system::error_code{}, std::move(events),
                                     asio::as_tuple(asio::use_awaitable));
    }

    // The coroutine owns the channel and the node through its parameters, so it does not depend on
    // the QueuedBroadcast object staying alive.
    static asio::awaitable<void> drain(std::shared_ptr<Channel> events, std::shared_ptr<PeerBroadcast> node) {
        for (;;) {
            auto [ec, batch] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            for (auto& [event, writer] : batch) co_await pass_on(*node, std::move(event), writer);
        }
    }

    static asio::awaitable<void> pass_on(PeerBroadcast& node, Event event, ClientId writer) {
        std::exception_ptr failure;
        try {
            co_await node.broadcast(std::move(event), writer);
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancellation has to leave the drain loop; any other exception is logged and the next
        // event follows.
        if (failure && is_cancellation(failure)) std::rethrow_exception(failure);
        if (failure) {
            KLOG_ERROR(SERVER_TARGET, "[IRC SERVER] Broadcast failed, going on: {}", exception_text(failure));
        }
    }

    std::shared_ptr<Channel> events_;
};

}  // namespace

std::shared_ptr<PeerBroadcast> queued_broadcast(const asio::any_io_executor& strand,
                                                std::shared_ptr<PeerBroadcast> node,
                                                std::size_t capacity) {
    auto queued = std::make_shared<QueuedBroadcast>(strand, capacity);
    asio::co_spawn(strand, QueuedBroadcast::drain(queued->events_, std::move(node)), asio::detached);
    return queued;
}

}  // namespace veyd2::irc
