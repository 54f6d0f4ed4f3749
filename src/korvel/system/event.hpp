// A one-way signal that any number of tasks can wait for: once set, it stays
// set. Copies share the same signal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace korvel::system {

namespace asio = boost::asio;

class Event {
public:
    Event();

    void set() const;
    bool is_set() const;
    // Returns once the event is set; honours cancellation.
    asio::awaitable<void> wait() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace korvel::system
