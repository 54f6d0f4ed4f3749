#include "korvel/system/executor.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvel::system {

ExecutorPtr Executor::make(std::size_t threads) {
    return ExecutorPtr(new Executor(threads));
}

Executor::Executor(std::size_t threads)
    : thread_count_(std::max<std::size_t>(threads, 1)),
      context_(static_cast<int>(thread_count_)) {}

Executor::~Executor() { stop(); }

void Executor::start() {
    if (!workers_.empty()) {
        return;
    }
    work_.emplace(context_.get_executor());
    workers_.reserve(thread_count_);
    for (std::size_t i = 0; i < thread_count_; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
}

void Executor::stop() {
    const auto self = std::this_thread::get_id();
    if (std::any_of(workers_.begin(), workers_.end(),
                    [self](const std::thread& t) { return t.get_id() == self; })) {
        // Joining from a worker would deadlock or destroy the context under the
        // running handler; this is a lifetime bug of the caller.
        std::fputs("korvel::system::Executor::stop() called on a worker thread\n", stderr);
        std::abort();
    }
    work_.reset();
    context_.stop();
    for (auto& t : workers_) {
        t.join();
    }
    workers_.clear();
    // Services shut down in reverse order of registration, each destroying
    // what it still holds: the registry of parked tasks, strands, timers and
    // sockets, then the queued handlers (frames freed along the way post their
    // own destruction there). Done now rather than when the context is
    // destroyed, because a freed frame may hold an ExecutorPtr.
    context_.shutdown();
}

asio::any_io_executor Executor::new_strand() { return asio::make_strand(context_); }

}  // namespace korvel::system
