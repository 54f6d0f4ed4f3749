// Publish-subscribe: a publisher hands a copy of each value to every current
// subscription, each of which reads its own unbounded queue at its own pace.
//
// A subscription leaves its publisher only through `unsubscribe`. One dropped
// without it stays registered, and every later notify logs a warning for it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/random.hpp"

namespace korvel::system {

template <class T>
class Subscriber;

template <class T>
using SubscriberPtr = std::shared_ptr<Subscriber<T>>;

namespace subscriber_detail {
// The warnings for a refused send, one per publishing operation.
void log_notify_failure(const Error& error);
void log_notify_with_exclude_failure(const Error& error);
}  // namespace subscriber_detail

template <class T>
class Subscription {
public:
    // Public on purpose: callers use it as the subscriber's identity (and
    // pass it to `notify_with_exclude`).
    std::uint64_t id() const { return id_; }

    // The next value; QueueRecvError once unsubscribed (or replaced) and drained.
    asio::awaitable<Result<T>> receive() { return recv_queue_.receive(); }

    // Leaves the publisher; values queued before stay receivable.
    asio::awaitable<void> unsubscribe() { co_await parent_->unsubscribe(id_); }

private:
    friend class Subscriber<T>;
    Subscription(std::uint64_t id, QueueReceiver<T> recv_queue, SubscriberPtr<T> parent)
        : id_(id), recv_queue_(std::move(recv_queue)), parent_(std::move(parent)) {}

    std::uint64_t id_;
    QueueReceiver<T> recv_queue_;
    SubscriberPtr<T> parent_;  // keeps the publisher alive
};

template <class T>
class Subscriber : public std::enable_shared_from_this<Subscriber<T>> {
public:
    // `source` draws the subscription ids; tests inject one to pin them.
    static SubscriberPtr<T> make(RandomSource source = random_u64) {
        return SubscriberPtr<T>(new Subscriber(std::move(source)));
    }

    // A subscription under a fresh random id. An older subscription holding
    // the same id is replaced: its queue closes.
    asio::awaitable<Subscription<T>> subscribe() {
        auto queue = unbounded_queue<T>();
        const auto id = random_id();
        {
            auto subs = co_await subs_.lock();
            subs->insert_or_assign(id, std::move(queue.first));
        }
        co_return Subscription<T>(id, std::move(queue.second), this->shared_from_this());
    }

    // Removes the entry of `id`, if any, which closes its queue.
    asio::awaitable<void> unsubscribe(std::uint64_t id) {
        auto subs = co_await subs_.lock();
        subs->erase(id);
    }

    // A copy to every subscription. The lock is held for the whole fan-out, so
    // concurrent notifications reach all subscriptions in one common order.
    asio::awaitable<void> notify(T value) {
        co_await fan_out(value, {}, &subscriber_detail::log_notify_failure);
    }

    // As `notify`, skipping the subscriptions whose ids are listed.
    asio::awaitable<void> notify_with_exclude(T value, std::vector<std::uint64_t> exclude) {
        co_await fan_out(value, exclude, &subscriber_detail::log_notify_with_exclude_failure);
    }

    std::uint64_t random_id() const { return source_(); }

private:
    explicit Subscriber(RandomSource source) : source_(std::move(source)) {}

    asio::awaitable<void> fan_out(const T& value, std::span<const std::uint64_t> exclude,
                                  void (*log_failure)(const Error&)) {
        auto subs = co_await subs_.lock();
        for (const auto& [id, sender] : *subs) {
            if (std::find(exclude.begin(), exclude.end(), id) != exclude.end()) {
                continue;
            }
            if (auto sent = sender.send(T(value)); !sent) {
                log_failure(sent.error());
            }
        }
    }

    RandomSource source_;
    AsyncLocked<std::unordered_map<std::uint64_t, QueueSender<T>>> subs_;
};

}  // namespace korvel::system
