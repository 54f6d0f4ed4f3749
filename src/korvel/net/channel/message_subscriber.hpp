// Per-channel routing of received packets to typed subscriptions. The
// channel's MessageSubsystem maps each command name to the dispatcher of one
// message type; a dispatcher decodes a payload once and hands the one shared,
// immutable value to every subscription of that type. Errors (the channel's
// stop) travel the same way, so a task waiting for a message learns of it.
//
// Each subscription's queue is bounded (constants.hpp): a delivery waits for
// room, so the receive loop, and with it the peer's socket, is held back by
// a slow handler; a wait longer than the caller's limit ends the delivery as
// Stalled. Errors never wait: a stop reaches a full queue too.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/channel/payload_limits.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/byte_budget.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/random.hpp"
#include "korvel/system/timeout.hpp"

namespace korvel::net {

namespace asio = boost::asio;
using korvel_serial::Bytes;

// What a subscription receives: a handle to the decoded message, shared by
// every subscription of that delivery, or an error.
template <class M>
using MessageResult = Result<std::shared_ptr<const M>>;

// How a delivery ended: handed to every subscription (or dropped: no
// dispatcher, not decodable), or stopped because a subscription's queue
// stayed full for longer than the delivery may wait.
enum class Delivery : std::uint8_t { Done, Stalled };

// The wait a delivery allows a full queue when the caller names none.
inline constexpr std::chrono::steady_clock::duration kDefaultDeliveryWait =
    std::chrono::seconds(kDefaultChannelHeartbeatSeconds);

// The type-independent face of a dispatcher, as the subsystem's table holds it.
class MessageDispatcherInterface {
public:
    virtual ~MessageDispatcherInterface() = default;
    // Decodes the payload and delivers the message; a payload that does not
    // decode is dropped with a debug record. Waits at most `wait_limit` for
    // room in each full queue. `lease`, the budget part the payload took,
    // goes back once the payload and the decoded message are both freed.
    virtual asio::awaitable<Delivery> trigger(Bytes payload, std::chrono::steady_clock::duration wait_limit,
                                              system::ByteBudget::Lease lease) = 0;
    virtual asio::awaitable<void> trigger_error(Error error) = 0;
};

namespace dispatch_detail {

void log_decode_failure(const IoError& error);
void log_no_dispatcher(std::string_view command);
bool delivery_logged();
void log_delivery(std::string_view phase, bool ok, std::string_view command, std::size_t subs);
[[noreturn]] void foreign_dispatcher();

}  // namespace dispatch_detail

template <Message M>
class MessageDispatcher;

// Held by the task that took it; releasing it is how that task leaves (its
// entry goes at the next delivery). It keeps its dispatcher alive.
template <Message M>
class MessageSubscription {
public:
    std::uint64_t id() const { return id_; }

    // The next message or error, in the order they were delivered.
    asio::awaitable<MessageResult<M>> receive() {
        auto next = co_await recv_queue_.receive();
        // The dispatcher holds the sending end while this subscription lives,
        // so the queue cannot have closed; should it ever, say so as an error.
        if (!next) {
            co_return fail(std::move(next.error()));
        }
        co_return std::move(*next);
    }

private:
    friend class MessageDispatcher<M>;
    MessageSubscription(std::uint64_t id, system::QueueReceiver<MessageResult<M>> recv_queue,
                        std::shared_ptr<MessageDispatcher<M>> dispatcher)
        : id_(id), recv_queue_(std::move(recv_queue)), dispatcher_(std::move(dispatcher)) {}

    std::uint64_t id_;
    system::QueueReceiver<MessageResult<M>> recv_queue_;
    std::shared_ptr<MessageDispatcher<M>> dispatcher_;
};

template <Message M>
class MessageDispatcher final : public MessageDispatcherInterface,
                                public std::enable_shared_from_this<MessageDispatcher<M>> {
public:
    // `source` draws the subscription ids; tests inject one to pin them.
    explicit MessageDispatcher(system::RandomSource source = system::random_u64) : source_(std::move(source)) {}

    asio::awaitable<MessageSubscription<M>> subscribe() {
        auto [sender, receiver] =
            system::bounded_queue<MessageResult<M>>(system::QueueBounds{kMessageQueueMessages, kMessageQueueBytes});
        auto subs = co_await subs_.lock();
        // A fresh id, never one in use: taking over an id would silently close
        // the older subscription's queue.
        std::uint64_t id = source_();
        while (subs->contains(id)) {
            id = source_();
        }
        subs->emplace(id, std::move(sender));
        co_return MessageSubscription<M>(id, std::move(receiver), this->shared_from_this());
    }

    asio::awaitable<Delivery> trigger(Bytes payload, std::chrono::steady_clock::duration wait_limit,
                                      system::ByteBudget::Lease lease) override {
        // The payload's size stands for the decoded message's in the queues' byte bound.
        const std::size_t weight = payload.size();
        auto decoded = korvel_serial::deserialize<M>(payload);
        payload = Bytes();
        if (!decoded) {
            dispatch_detail::log_decode_failure(decoded.error());
            co_return Delivery::Done;
        }
        auto held = std::make_shared<Leased>(std::move(*decoded), std::move(lease));
        std::shared_ptr<const M> message(held, &held->message);
        co_return co_await deliver(std::move(message), weight, wait_limit);
    }

    asio::awaitable<void> trigger_error(Error error) override {
        const MessageResult<M> result = fail(std::move(error));
        auto subs = co_await subs_.lock();
        log_delivery("START, message=", false, subs->size());
        std::erase_if(*subs, [&result](const auto& entry) { return !entry.second.send(MessageResult<M>(result)); });
        log_delivery("END, msg=", false, subs->size());
    }

private:
    using Sender = system::QueueSender<MessageResult<M>>;

    // A decoded message with the budget part of its payload, which goes back
    // when the last subscription lets the message go.
    struct Leased {
        Leased(M m, system::ByteBudget::Lease l) : message(std::move(m)), lease(std::move(l)) {}
        M message;
        system::ByteBudget::Lease lease;
    };

    // The queues are filled outside the lock, since a full one is waited for;
    // a subscription taken meanwhile may miss this message. Entries of
    // released subscriptions go afterwards.
    asio::awaitable<Delivery> deliver(std::shared_ptr<const M> message, std::size_t weight,
                                      std::chrono::steady_clock::duration wait_limit) {
        std::vector<std::pair<std::uint64_t, Sender>> targets;
        {
            auto subs = co_await subs_.lock();
            log_delivery("START, message=", true, subs->size());
            targets.assign(subs->begin(), subs->end());
        }
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        std::vector<std::uint64_t> released;
        Delivery outcome = Delivery::Done;
        for (const auto& [id, sender] : targets) {
            const auto sent = co_await put(sender, MessageResult<M>(message), weight, deadline);
            if (sent == system::Offer::Closed) {
                released.push_back(id);
            } else if (sent == system::Offer::Full) {
                outcome = Delivery::Stalled;
                break;
            }
        }
        auto subs = co_await subs_.lock();
        for (const auto id : released) {
            subs->erase(id);
        }
        log_delivery("END, msg=", true, subs->size());
        co_return outcome;
    }

    // Full only when the queue stayed full until the deadline.
    static asio::awaitable<system::Offer> put(const Sender& sender, MessageResult<M> value, std::size_t weight,
                                              std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto offered = sender.try_send(std::move(value), weight);
            if (offered != system::Offer::Full) {
                co_return offered;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            const auto room = co_await system::timeout(sender.wait_room(weight), left);
            if (!room) {
                co_return system::Offer::Full;
            }
            if (!*room) {
                co_return system::Offer::Closed;
            }
        }
    }

    static void log_delivery(std::string_view phase, bool ok, std::size_t subs) {
        if (dispatch_detail::delivery_logged()) {
            dispatch_detail::log_delivery(phase, ok, M::name(), subs);
        }
    }

    system::RandomSource source_;
    system::AsyncLocked<std::unordered_map<std::uint64_t, Sender>> subs_;
};

// The channel's table from command name to dispatcher.
class MessageSubsystem {
public:
    // Registers a new dispatcher under M's name; it replaces an earlier one,
    // whose subscriptions then receive nothing more.
    template <Message M>
    asio::awaitable<void> add_dispatch() {
        know_command<M>();
        auto dispatchers = co_await dispatchers_.lock();
        dispatchers->insert_or_assign(std::string(M::name()), std::make_shared<MessageDispatcher<M>>());
    }

    // NetworkOperationFailed when no dispatcher is registered under M's name.
    template <Message M>
    asio::awaitable<Result<MessageSubscription<M>>> subscribe() {
        auto dispatcher = co_await find(M::name());
        if (!dispatcher) {
            co_return fail(ErrorTag::NetworkOperationFailed);
        }
        auto typed = std::dynamic_pointer_cast<MessageDispatcher<M>>(dispatcher);
        if (!typed) {
            dispatch_detail::foreign_dispatcher();
        }
        co_return co_await typed->subscribe();
    }

    // Routes one received packet and returns once it has been delivered. An
    // unknown command is dropped with a warning. Waits at most `wait_limit`
    // for room in each full subscription queue. `lease` is the payload's
    // budget part, held as long as the payload or its message lives.
    asio::awaitable<Delivery> notify(std::string command, Bytes payload,
                                     std::chrono::steady_clock::duration wait_limit = kDefaultDeliveryWait,
                                     system::ByteBudget::Lease lease = {});

    // Hands the error to every subscription of every type. The table stays
    // locked meanwhile, so it cannot change while the error goes out.
    asio::awaitable<void> trigger_error(Error error);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Table =
        std::unordered_map<std::string, std::shared_ptr<MessageDispatcherInterface>, NameHash, std::equal_to<>>;

    asio::awaitable<std::shared_ptr<MessageDispatcherInterface>> find(std::string_view command);

    system::AsyncLocked<Table> dispatchers_;
};

}  // namespace korvel::net
