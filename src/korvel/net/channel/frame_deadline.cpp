#include "korvel/net/channel/frame_deadline.hpp"

#include <utility>

namespace korvel::net {

struct FrameDeadline::State {
    State(const boost::asio::any_io_executor& strand, Clock::duration l, std::function<void()> expiry)
        : timer(strand), limit(l), on_expiry(std::move(expiry)) {}
    boost::asio::steady_timer timer;
    const Clock::duration limit;
    std::function<void()> on_expiry;
    Clock::time_point started;
    bool open = false;
    bool armed = false;
};

FrameDeadline::FrameDeadline(const boost::asio::any_io_executor& strand, Clock::duration limit,
                             std::function<void()> on_expiry)
    : state_(std::make_shared<State>(strand, limit, std::move(on_expiry))) {}

// The pending wait holds the state; cancelling it lets the state go. Its
// handler may still run, and then finds nothing to call.
FrameDeadline::~FrameDeadline() {
    state_->open = false;
    state_->on_expiry = nullptr;
    state_->timer.cancel();
}

void FrameDeadline::begin() {
    state_->started = Clock::now();
    state_->open = true;
    if (!state_->armed) {
        arm(state_, state_->started + state_->limit);
    }
}

void FrameDeadline::end() { state_->open = false; }

void FrameDeadline::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
    state->armed = true;
    state->timer.expires_at(at);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        state->armed = false;
        if (ec || !state->open) {
            return;
        }
        // Fired for an earlier frame: this one has time left.
        const auto due = state->started + state->limit;
        if (Clock::now() < due) {
            arm(state, due);
            return;
        }
        state->open = false;
        state->on_expiry();
    });
}

}  // namespace korvel::net
