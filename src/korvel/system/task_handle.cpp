/*
 * Starts a coroutine detached on a strand of its own and returns a handle to cancel it, poll it or
 * await its end. The handle and the completion handler share one State, so dropping the handle
 * neither stops the task nor frees the signal it listens to. Cancellation goes through the strand,
 * and completion sets the event that waiters watch.
 */
#include "korvel/system/task_handle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>

#include "korvel/log/log.hpp"
#include "korvel/system/event.hpp"
#include "korvel/system/task_failure.hpp"

namespace korvel::system {

struct TaskHandle::State {
    explicit State(asio::any_io_executor s) : strand(std::move(s)) {}
    asio::any_io_executor strand;
    // Emitted only on `strand`: Asio's signals are not thread-safe.
    asio::cancellation_signal signal;
    Event ended;
};

TaskHandle TaskHandle::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    auto state = std::make_shared<State>(asio::make_strand(executor));
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                       state->ended.set();
                       if (error && !is_cancellation(error)) {
                           KLOG_ERROR("system::task_handle", "Task ended by an exception: {}", describe(error));
                       }
                   }));
    return TaskHandle(std::move(state));
}

void TaskHandle::cancel() const {
    // Posted, not dispatched: a task that cancels itself must not see the
    // signal fire under its own feet.
    asio::post(state_->strand, [state = state_] {
        if (!state->ended.is_set()) {
            // By default a coroutine started with co_spawn reacts to terminal cancellation only.
            state->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

asio::awaitable<void> TaskHandle::wait() const {
    // The local copy keeps a suspended wait from depending on this handle, which must still exist
    // when the awaitable first runs.
    const Event ended = state_->ended;
    co_await ended.wait();
}

bool TaskHandle::finished() const { return state_->ended.is_set(); }

}  // namespace korvel::system
