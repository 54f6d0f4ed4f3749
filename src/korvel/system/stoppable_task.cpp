#include "korvel/system/stoppable_task.hpp"

#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/system/race.hpp"
#include "korvel/system/task_failure.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::system {
StoppableTaskPtr StoppableTask::make(RandomSource source) {
    return StoppableTaskPtr(new StoppableTask(std::move(source)));
}

StoppableTask::StoppableTask(RandomSource source)
    : StoppableTask(std::move(source), unbounded_queue<Unit>()) {}

StoppableTask::StoppableTask(RandomSource source, std::pair<QueueSender<Unit>, QueueReceiver<Unit>> queue)
    : source_(std::move(source)), stop_send_(std::move(queue.first)), stop_recv_(std::move(queue.second)) {}

void StoppableTask::start(asio::awaitable<Result<>> main, StopHandler stop_handler, Error stop_value,
                          const ExecutorPtr& executor) {
    TaskHandle::spawn(executor->get_executor(),
                      run(shared_from_this(), std::move(main), std::move(stop_handler), std::move(stop_value)));
}

void StoppableTask::stop() {
    // Cannot fail: this object holds the receiving end.
    (void)stop_send_.send(Unit{});
}

asio::awaitable<void> StoppableTask::run(StoppableTaskPtr self, asio::awaitable<Result<>> main,
                                         StopHandler stop_handler, Error stop_value) {
    Result<> outcome = fail(std::move(stop_value));
    // A fair coin picks which side is looked at first. A stop that is already
    // queued and looked at first ends the task before main has taken a step.
    const RaceStart start = random_start(self->source_);
    if (start == RaceStart::B || !self->stop_recv_.try_receive()) {
        // The loser is cancelled and has ended before `race` returns, so
        // whatever main held is released before the handler starts.
        auto winner = co_await catch_failure(race(self->stop_recv_.receive(), std::move(main), start));
        if (!winner) {
            // Ends like a stopped task: the handler still runs once, with the stop value.
            KLOG_ERROR("system::stoppable_task", "Task ended by an exception: {}", describe(winner.error()));
        } else if (winner->index() == 1) {
            outcome = std::move(std::get<1>(*winner));
        }
    } else {
        // Never started, but its frame may hold what main was given: release
        // that before the handler too.
        [[maybe_unused]] const auto unstarted = std::move(main);
    }
    co_await stop_handler(std::move(outcome));
}

}  // namespace korvel::system
