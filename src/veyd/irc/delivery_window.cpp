/*
 * Counts the tickets in one shared state: taking one raises the count, and the end of its last
 * copy lowers it and may wake parked takers.
 */
#include "veyd/irc/delivery_window.hpp"

#include <algorithm>
#include <mutex>

#include "korvel/system/wait_list.hpp"

namespace veyd2::irc {

struct DeliveryWindow::State : korvel::system::WaitList {
    explicit State(std::size_t limit) : limit(std::max<std::size_t>(limit, 1)) {}
    const std::size_t limit;
    std::size_t held = 0;  // guarded by `mutex`
};

// Gives its place in the window back when the last holder lets go.
struct DeliveryWindow::Ticket {
    explicit Ticket(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Ticket();
    // Keeps the count and its mutex alive for a ticket that outlives the window.
    std::shared_ptr<State> state;
};

DeliveryWindow::Ticket::~Ticket() {
    std::lock_guard lock(state->mutex);
    --state->held;
    // Met at one count only, on the way down: 512 for a limit of 1024, 0 for a limit of 1.
    if (state->held == state->limit / 2) state->wake_all();
}

DeliveryWindow::DeliveryWindow(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

DeliveryTicket DeliveryWindow::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->held >= state_->limit) return nullptr;
    ++state_->held;
    return std::make_shared<const Ticket>(state_);
}

asio::awaitable<DeliveryTicket> DeliveryWindow::acquire() {
    auto state = state_;
    for (;;) {
        // Waking reserves no place, so a woken taker tries again and parks once more if others
        // were faster.
        if (auto ticket = try_acquire()) co_return ticket;
        auto* raw = state.get();
        co_await korvel::system::WaitList::park(state, [raw] { return raw->held < raw->limit; });
    }
}

}  // namespace veyd2::irc
