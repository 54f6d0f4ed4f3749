/*
 * Keeps a flag and its waiting tasks in one shared state; setting the flag and waking the waiters
 * happen under the same lock.
 */
#include "korvel/system/event.hpp"

#include "korvel/system/wait_list.hpp"

namespace korvel::system {

struct Event::State : WaitList {
    bool set = false;  // guarded by `mutex`
};

Event::Event() : state_(std::make_shared<State>()) {}

void Event::set() const {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    state_->wake_all();
}

bool Event::is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
}

asio::awaitable<void> Event::wait() const {
    // The coroutine's own reference keeps the state alive throughout the wait.
    auto state = state_;
    auto* raw = state.get();
    co_await WaitList::park(state, [raw] { return raw->set; });
}

}  // namespace korvel::system
