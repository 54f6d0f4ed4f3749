// The background jobs of one protocol on one channel. The manager owns the
// jobs: they run until they end by themselves or the channel stops, which
// cancels them all in spawning order.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;

class ProtocolJobsManager;
using ProtocolJobsManagerPtr = std::shared_ptr<ProtocolJobsManager>;

class ProtocolJobsManager : public std::enable_shared_from_this<ProtocolJobsManager> {
public:
    static ProtocolJobsManagerPtr make(std::string_view name, ChannelPtr channel);

    // Watches the channel's stop in a detached task; a protocol's `start`
    // calls it first.
    void start(const system::ExecutorPtr& executor);
    // Runs `job` on the executor; its result is dropped. A job that throws
    // (anything but its cancellation) is logged and stops the channel. Once
    // the jobs have been closed, a new job is cancelled before it runs.
    void spawn(asio::awaitable<Result<>> job, const system::ExecutorPtr& executor);
    // Cancels every job, one after another in spawning order.
    asio::awaitable<void> close_all_tasks();

private:
    ProtocolJobsManager(std::string_view name, ChannelPtr channel)
        : name_(name), channel_(std::move(channel)) {}
    asio::awaitable<void> handle_stop();

    const std::string name_;
    const ChannelPtr channel_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<system::TaskHandle> tasks_;
    bool closed_ = false;
};

}  // namespace korvel::net
