// A first-in first-out queue between tasks, split into a sending and a
// receiving end; unbounded, or bounded in values and in their total weight.
//
// Close rules: the queue closes when the last sender goes (senders are
// copyable and counted); `receive` then drains what is queued and afterwards
// fails with QueueRecvError. Once the receiver has gone (or closed it), `send`
// fails with QueueSendError, drops the value, and `is_closed` tells the senders.
//
// Bounds: `try_send` admits a value while fewer values than the bound are
// queued and its weight fits beside theirs; into an empty queue it always
// goes, so one heavy value never blocks for good. `wait_room` waits until a
// value of a weight may fit. `send` ignores the bounds: it is for values that
// must get through (a stop error), never for what a peer can repeat at will.
//
// Shares: a value sent with a share key counts against that share's bounds
// too, so that no one source of values can fill the queue for the others; a
// share that holds nothing may always add a value that the queue admits.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/system/wait_list.hpp"

namespace korvel::system {

// The key of a share of a queue: whom a value is charged to.
using QueueShare = std::uint64_t;

struct QueueBounds {
    std::size_t values = std::numeric_limits<std::size_t>::max();
    std::size_t weight = std::numeric_limits<std::size_t>::max();
    // What the values of one share may hold together.
    std::size_t share_values = std::numeric_limits<std::size_t>::max();
    std::size_t share_weight = std::numeric_limits<std::size_t>::max();
};

enum class Offer : std::uint8_t { Sent, Full, Closed };

namespace queue_detail {

template <class T>
struct State : WaitList {
    explicit State(QueueBounds b) : bounds(b) {}
    struct Entry {
        T value;
        std::size_t weight;
        std::optional<QueueShare> share;
    };
    struct Held {
        std::size_t values = 0;
        std::size_t weight = 0;
    };
    const QueueBounds bounds;
    // All guarded by `mutex`.
    std::deque<Entry> items;
    std::size_t weight = 0;
    // What each share with values in the queue holds.
    std::unordered_map<QueueShare, Held> shares;
    std::size_t senders = 1;
    bool receiver = true;
    // A value was refused since the receiver last took one.
    bool backlogged = false;

    static bool within(std::size_t values, std::size_t held, std::size_t w, std::size_t max_values,
                       std::size_t max_weight) {
        return values < max_values && held <= max_weight && w <= max_weight - held;
    }
    bool fits(std::size_t w, const std::optional<QueueShare>& share) const {
        if (!items.empty() && !within(items.size(), weight, w, bounds.values, bounds.weight)) {
            return false;
        }
        const auto held = share ? shares.find(*share) : shares.end();
        return held == shares.end() ||
               within(held->second.values, held->second.weight, w, bounds.share_values, bounds.share_weight);
    }
    void push(T value, std::size_t w, const std::optional<QueueShare>& share) {
        items.push_back(Entry{std::move(value), w, share});
        weight += w;
        if (share) {
            Held& held = shares[*share];
            ++held.values;
            held.weight += w;
        }
        wake_all();
    }
    T pop() {
        Entry entry = std::move(items.front());
        items.pop_front();
        weight -= entry.weight;
        if (entry.share) {
            const auto held = shares.find(*entry.share);
            held->second.weight -= entry.weight;
            if (--held->second.values == 0) {
                shares.erase(held);
            }
        }
        backlogged = false;
        // Senders may be waiting for the room just made.
        wake_all();
        return std::move(entry.value);
    }
};

}  // namespace queue_detail

template <class T>
class QueueReceiver;

template <class T>
class QueueSender {
public:
    QueueSender(const QueueSender& other) : state_(other.state_) {
        if (state_) {
            add_sender();
        }
    }
    QueueSender(QueueSender&& other) noexcept = default;
    QueueSender& operator=(QueueSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~QueueSender() { drop_sender(); }

    // Never waits and ignores the bounds. Fails when the receiver has gone;
    // the value is dropped then.
    Result<> send(T value, std::size_t weight = 0) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver) {
                state_->push(std::move(value), weight, std::nullopt);
                return {};
            }
        }
        return fail(Error::queue_send());
    }

    // Never waits. Takes the value (moves from it) only when it is Sent:
    // when it fits the queue's bounds and, with a share, that share's.
    Offer try_send(T&& value, std::size_t weight = 1, std::optional<QueueShare> share = std::nullopt) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) {
            return Offer::Closed;
        }
        if (!state_->fits(weight, share)) {
            state_->backlogged = true;
            return Offer::Full;
        }
        state_->push(std::move(value), weight, share);
        return Offer::Sent;
    }

    // Returns true once a value of this weight (and share) may fit (another
    // sender may still take the room first), false once the receiver has
    // gone. Honours cancellation.
    asio::awaitable<bool> wait_room(std::size_t weight = 1, std::optional<QueueShare> share = std::nullopt) const {
        auto state = state_;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->receiver) {
                    co_return false;
                }
                if (state->fits(weight, share)) {
                    co_return true;
                }
            }
            auto* raw = state.get();
            co_await WaitList::park(state,
                                    [raw, weight, share] { return !raw->receiver || raw->fits(weight, share); });
        }
    }

    // True once the receiver has gone: nothing sent from now on is delivered.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver;
    }

    // True when a value was refused since the receiver last took one.
    bool backlogged() const {
        std::lock_guard lock(state_->mutex);
        return state_->backlogged;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(QueueBounds bounds);
    explicit QueueSender(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {}

    void add_sender() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void drop_sender() {
        if (!state_) {
            return;
        }
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) {
            state_->wake_all();
        }
    }

    std::shared_ptr<queue_detail::State<T>> state_;
};

template <class T>
class QueueReceiver {
public:
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { close(); }

    // The oldest value; waits while the queue is empty and open. Fails with
    // QueueRecvError once it is closed and drained. A cancelled receive takes
    // nothing from the queue. The receiver must outlive a pending receive.
    asio::awaitable<Result<T>> receive() {
        auto state = state_;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (state->receiver && !state->items.empty()) {
                    co_return Result<T>(state->pop());
                }
                if (state->senders == 0 || !state->receiver) {
                    co_return fail(Error::queue_recv());
                }
            }
            co_await park_until_ready(state);
        }
    }

    // Everything queued, oldest first; waits while the queue is empty and
    // open, and fails as `receive` does.
    asio::awaitable<Result<std::vector<T>>> receive_all() {
        auto state = state_;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (state->receiver && !state->items.empty()) {
                    std::vector<T> values;
                    values.reserve(state->items.size());
                    while (!state->items.empty()) {
                        values.push_back(state->pop());
                    }
                    co_return values;
                }
                if (state->senders == 0 || !state->receiver) {
                    co_return fail(Error::queue_recv());
                }
            }
            co_await park_until_ready(state);
        }
    }

    // The oldest value if one is queued; never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver || state_->items.empty()) {
            return std::nullopt;
        }
        return std::optional<T>(state_->pop());
    }

    // Drops what is queued and refuses whatever comes: senders fail, waiting
    // senders and a pending receive return. Safe beside a pending receive.
    void close() {
        if (!state_) {
            return;
        }
        std::deque<typename queue_detail::State<T>::Entry> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            state_->weight = 0;
            state_->shares.clear();
            dropped.swap(state_->items);
            state_->wake_all();
        }
        // `dropped` is destroyed here, outside the lock: a value's destructor
        // may reach other queues.
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(QueueBounds bounds);
    explicit QueueReceiver(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {}

    static asio::awaitable<void> park_until_ready(const std::shared_ptr<queue_detail::State<T>>& state) {
        auto* raw = state.get();
        co_await WaitList::park(state, [raw] { return !raw->items.empty() || raw->senders == 0 || !raw->receiver; });
        // Woken by a send, but asked to stop meanwhile: leave the value
        // for the next receive rather than return it to nobody.
        co_await ensure_not_cancelled();
    }

    std::shared_ptr<queue_detail::State<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(QueueBounds bounds) {
    auto state = std::make_shared<queue_detail::State<T>>(bounds);
    return {QueueSender<T>(state), QueueReceiver<T>(std::move(state))};
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
    return bounded_queue<T>(QueueBounds{});
}

}  // namespace korvel::system
