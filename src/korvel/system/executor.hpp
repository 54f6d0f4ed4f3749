// The one executor: an io_context run by a fixed set of worker threads.
//
// Every task gets its own strand (`new_strand`, or implicitly through
// `TaskHandle::spawn` and `StoppableTask::start`): Asio's cancellation signals
// are not thread-safe, and a strand is what serialises a task's own steps with
// the cancellations aimed at it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvel/system/constants.hpp"

namespace korvel::system {

namespace asio = boost::asio;

class Executor;
using ExecutorPtr = std::shared_ptr<Executor>;

class Executor {
public:
    static ExecutorPtr make(std::size_t threads = kExecutorThreads);

    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    // Stops and joins; see `stop` for where this may run.
    ~Executor();

    // Starts the worker threads; they run until `stop`, even when no work is
    // queued. An executor runs once: after `stop`, starting runs nothing.
    void start();
    // Ends the workers, joins them and shuts the context down: queued handlers
    // are destroyed without running, and so are the tasks still waiting (on
    // timers, sockets or this layer's primitives), releasing what their frames
    // held. Must not run on a worker thread (a worker cannot join itself): a
    // task must never hold the last ExecutorPtr, and the caller holds one
    // across the call.
    void stop();

    asio::io_context& context() { return context_; }
    asio::any_io_executor get_executor() { return context_.get_executor(); }
    // A fresh strand for one task.
    asio::any_io_executor new_strand();

private:
    // Asio's `shutdown` is protected; `stop` needs it well before the
    // context's destruction, which may be far off.
    class Context : public asio::io_context {
    public:
        using asio::io_context::io_context;
        using asio::io_context::shutdown;
    };

    explicit Executor(std::size_t threads);

    std::size_t thread_count_;
    Context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace korvel::system
