// A spawned task that can be cancelled and waited for. The handle does not
// own the task: dropping every handle leaves the task running.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace korvel::system {

namespace asio = boost::asio;

class TaskHandle {
public:
    // Starts `task` on a new strand of `executor`. An exception other than
    // the one of its own cancellation ends the task with an error line; it
    // never reaches the executor's thread. Owners that must learn of such an
    // end (to stop a channel) catch it inside the task.
    static TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

    // Asks the task to stop at its current suspension point; returns at once.
    void cancel() const;
    // Returns once the task has ended and its frame is destroyed.
    asio::awaitable<void> wait() const;
    bool finished() const;

private:
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace korvel::system
