// The time a peer may take to complete a frame it has begun, counted while
// the receive loop waits for the frame's bytes (a frame ends before it is
// dispatched). One timer per channel, armed lazily: a frame that completes in
// time costs no timer operation, and the timer fires at most once per limit.
//
// Used from the receive loop's strand only, which the timer's handler shares.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace korvel::net {

class FrameDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `on_expiry` runs on the strand when a frame stays open past `limit`,
    // never after this object is gone.
    FrameDeadline(const boost::asio::any_io_executor& strand, Clock::duration limit, std::function<void()> on_expiry);
    FrameDeadline(const FrameDeadline&) = delete;
    FrameDeadline& operator=(const FrameDeadline&) = delete;
    ~FrameDeadline();

    // The frame's first byte has arrived.
    void begin();
    // The frame is complete.
    void end();

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, Clock::time_point at);
    std::shared_ptr<State> state_;
};

}  // namespace korvel::net
