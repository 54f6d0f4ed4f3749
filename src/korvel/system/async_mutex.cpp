#include "korvel/system/async_mutex.hpp"

namespace korvel::system {

struct AsyncMutex::State : WaitList {
    bool locked = false;  // guarded by `mutex`
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (auto* state = std::exchange(state_, nullptr)) {
        release(*state);
    }
}

void AsyncMutex::release(State& state) {
    std::lock_guard lock(state.mutex);
    // Hand-over keeps `locked` set, so no newcomer can slip in before the
    // woken waiter runs: that is what makes the order first come, first served.
    if (!state.wake_one()) {
        state.locked = false;
    }
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) {
        return std::nullopt;
    }
    state_->locked = true;
    return Guard(state_.get());
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (auto guard = try_lock()) {
        co_return std::move(*guard);
    }
    State* state = state_.get();
    co_await WaitList::park(state_, [state] {
        if (state->locked) {
            return false;
        }
        state->locked = true;
        return true;
    });
    // The lock is ours now. A cancellation that came after the hand-over
    // still wins: the guard passes the lock on as the exception unwinds.
    Guard guard(state);
    co_await ensure_not_cancelled();
    co_return guard;
}

}  // namespace korvel::system
