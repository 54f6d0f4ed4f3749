// An unbounded first-in first-out queue between tasks, split into a sending
// and a receiving end.
//
// Close rules: the queue closes when the last sender goes (senders are
// copyable and counted); `receive` then drains what is queued and afterwards
// fails with QueueRecvError. Once the receiver has gone, `send` fails with
// QueueSendError, drops the value, and `is_closed` tells the senders.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/system/wait_list.hpp"

namespace korvel::system {

namespace queue_detail {

template <class T>
struct State : WaitList {
    // All guarded by `mutex`.
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver = true;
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

    // Never waits. Fails when the receiver has gone; the value is dropped then.
    Result<> send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver) {
                state_->items.push_back(std::move(value));
                state_->wake_all();
                return {};
            }
        }
        return fail(Error::queue_send());
    }

    // True once the receiver has gone: nothing sent from now on is delivered.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_queue();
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
                if (!state->items.empty()) {
                    Result<T> value(std::move(state->items.front()));
                    state->items.pop_front();
                    co_return value;
                }
                if (state->senders == 0) {
                    co_return fail(Error::queue_recv());
                }
            }
            auto* raw = state.get();
            co_await WaitList::park(state, [raw] { return !raw->items.empty() || raw->senders == 0; });
            // Woken by a send, but asked to stop meanwhile: leave the value
            // for the next receive rather than return it to nobody.
            co_await ensure_not_cancelled();
        }
    }

    // The oldest value if one is queued; never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(state_->items.front()));
        state_->items.pop_front();
        return value;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_queue();
    explicit QueueReceiver(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {}

    void close() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            dropped.swap(state_->items);
        }
        // `dropped` is destroyed here, outside the lock: a value's destructor
        // may reach other queues.
    }

    std::shared_ptr<queue_detail::State<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
    auto state = std::make_shared<queue_detail::State<T>>();
    return {QueueSender<T>(state), QueueReceiver<T>(std::move(state))};
}

}  // namespace korvel::system
