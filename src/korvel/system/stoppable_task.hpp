// One long-lived activity run as a detached task that any other task can end.
// The main awaitable is raced against a stop signal; whichever comes first,
// its outcome goes to the stop handler, which runs exactly once per start.
// A main that throws (anything but its cancellation) is logged at error level
// and ends as if stopped: the handler gets the stop value.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/random.hpp"

namespace korvel::system {

class StoppableTask;
using StoppableTaskPtr = std::shared_ptr<StoppableTask>;

class StoppableTask : public std::enable_shared_from_this<StoppableTask> {
public:
    using StopHandler = std::move_only_function<asio::awaitable<void>(Result<>)>;

    // `source` draws which side is looked at first when the stop signal and
    // the main awaitable are both ready at once; tests inject it to pin that.
    static StoppableTaskPtr make(RandomSource source = random_u64);

    // Spawns the task on a new strand of `executor` and returns at once; the
    // task keeps this object alive. `stop_value` is the outcome when stopped.
    // Each object is started once.
    void start(asio::awaitable<Result<>> main, StopHandler stop_handler, Error stop_value,
               const ExecutorPtr& executor);

    // Signals the task to stop and returns at once, without waiting for it.
    // A stop before `start` ends the task at its start; later stops do nothing.
    void stop();

private:
    using Unit = std::monostate;
    explicit StoppableTask(RandomSource source);
    StoppableTask(RandomSource source, std::pair<QueueSender<Unit>, QueueReceiver<Unit>> queue);
    static asio::awaitable<void> run(StoppableTaskPtr self, asio::awaitable<Result<>> main,
                                     StopHandler stop_handler, Error stop_value);

    RandomSource source_;
    // Holding both ends keeps the stop queue open for the object's lifetime.
    QueueSender<Unit> stop_send_;
    QueueReceiver<Unit> stop_recv_;
};

}  // namespace korvel::system
