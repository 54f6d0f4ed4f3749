// Per-channel routing of received packets to typed subscriptions. The
// channel's MessageSubsystem maps each command name to the dispatcher of one
// message type; a dispatcher decodes a payload once and hands the one shared,
// immutable value to every subscription of that type. Errors (the channel's
// stop) travel the same way, so a task waiting for a message learns of it.
#pragma once

#include <boost/asio/awaitable.hpp>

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
#include "korvel/net/message.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/random.hpp"

namespace korvel::net {

namespace asio = boost::asio;
using korvel_serial::Bytes;

// What a subscription receives: a handle to the decoded message, shared by
// every subscription of that delivery, or an error.
template <class M>
using MessageResult = Result<std::shared_ptr<const M>>;

// The type-independent face of a dispatcher, as the subsystem's table holds it.
class MessageDispatcherInterface {
public:
    virtual ~MessageDispatcherInterface() = default;
    // Decodes the payload and delivers the message; a payload that does not
    // decode is dropped with a debug record.
    virtual asio::awaitable<void> trigger(Bytes payload) = 0;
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
        auto [sender, receiver] = system::unbounded_queue<MessageResult<M>>();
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

    asio::awaitable<void> trigger(Bytes payload) override {
        auto decoded = korvel_serial::deserialize<M>(payload);
        payload = Bytes();
        if (!decoded) {
            dispatch_detail::log_decode_failure(decoded.error());
            co_return;
        }
        co_await trigger_all(std::make_shared<const M>(std::move(*decoded)));
    }

    asio::awaitable<void> trigger_error(Error error) override { co_await trigger_all(fail(std::move(error))); }

private:
    // One hold of the lock serves the whole fan-out and removes the entries
    // of released subscriptions; queues are unbounded, so nothing waits here.
    asio::awaitable<void> trigger_all(MessageResult<M> result) {
        auto subs = co_await subs_.lock();
        const bool logged = dispatch_detail::delivery_logged();
        if (logged) {
            dispatch_detail::log_delivery("START, message=", result.has_value(), M::name(), subs->size());
        }
        std::erase_if(*subs, [&result](const auto& entry) { return !entry.second.send(MessageResult<M>(result)); });
        if (logged) {
            dispatch_detail::log_delivery("END, msg=", result.has_value(), M::name(), subs->size());
        }
    }

    system::RandomSource source_;
    system::AsyncLocked<std::unordered_map<std::uint64_t, system::QueueSender<MessageResult<M>>>> subs_;
};

// The channel's table from command name to dispatcher.
class MessageSubsystem {
public:
    // Registers a new dispatcher under M's name; it replaces an earlier one,
    // whose subscriptions then receive nothing more.
    template <Message M>
    asio::awaitable<void> add_dispatch() {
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
    // unknown command is dropped with a warning.
    asio::awaitable<void> notify(std::string command, Bytes payload);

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
