/*
 * Passes shutdown requests from a plain thread to a coroutine through one shared State. send()
 * waits for `pending` to clear and sets it; receive() parks until it is set, then clears it and
 * wakes the sender. Destroying either end marks it gone and wakes the other, so neither waits for
 * a peer that no longer exists.
 */
#include "veyd/daemon/shutdown_queue.hpp"

#include <condition_variable>
#include <mutex>

#include "korvel/system/wait_list.hpp"

namespace veyd2 {

namespace shutdown_detail {

// The receiver parks on the wait list; the sender, a plain thread, on `room`.
// Everything is guarded by the wait list's mutex.
struct State : korvel::system::WaitList {
    std::condition_variable room;
    bool pending = false;
    bool sender = true;
    bool receiver = true;
};

}  // namespace shutdown_detail

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
    if (this != &other) {
        // The queue held so far loses its sender here, so its receiver must be told before the
        // pointer is replaced.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

ShutdownSender::~ShutdownSender() { close(); }

korvel::Result<> ShutdownSender::send() const {
    std::unique_lock lock(state_->mutex);
    state_->room.wait(lock, [this] { return !state_->pending || !state_->receiver; });
    if (!state_->receiver) return korvel::fail(korvel::Error::queue_send());
    state_->pending = true;
    state_->wake_all();
    return {};
}

void ShutdownSender::close() {
    // Null after a move: a moved-from handle must not mark the queue closed.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender = false;
    state_->wake_all();
}

ShutdownReceiver& ShutdownReceiver::operator=(ShutdownReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

ShutdownReceiver::~ShutdownReceiver() { close(); }

asio::awaitable<korvel::Result<>> ShutdownReceiver::receive() {
    // A local reference keeps the State, and so `raw`, valid across the suspension.
    auto state = state_;
    auto* raw = state.get();
    for (;;) {
        co_await korvel::system::WaitList::park(state,
                                                [raw] { return raw->pending || !raw->sender; });
        std::lock_guard lock(state->mutex);
        // Tested before `sender`, so a request outlives its sender: after send() and the sender's
        // destruction, the first receive() succeeds and the next one fails.
        if (state->pending) {
            state->pending = false;
            state->room.notify_all();
            co_return korvel::Result<>{};
        }
        if (!state->sender) co_return korvel::fail(korvel::Error::queue_recv());
    }
}

void ShutdownReceiver::close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    state_->room.notify_all();
}

std::pair<ShutdownSender, ShutdownReceiver> shutdown_queue() {
    auto state = std::make_shared<shutdown_detail::State>();
    return {ShutdownSender(state), ShutdownReceiver(state)};
}

}  // namespace veyd2
