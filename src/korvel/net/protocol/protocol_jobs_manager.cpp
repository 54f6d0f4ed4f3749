#include "korvel/net/protocol/protocol_jobs_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/system/task_failure.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::protocol_jobs_manager";

// The job's result is dropped; an exception that ends it ends its channel.
asio::awaitable<void> run_job(asio::awaitable<Result<>> job, std::string name, ChannelPtr channel) {
    auto ended = co_await system::catch_failure(std::move(job));
    if (ended) {
        co_return;
    }
    KLOG_ERROR(kTarget, "Job of {} on {} ended by an exception: {}. Disconnecting from channel.", name,
               channel->address().str(), system::describe(ended.error()));
    co_await channel->stop();
}

}  // namespace

ProtocolJobsManagerPtr ProtocolJobsManager::make(std::string_view name, ChannelPtr channel) {
    return ProtocolJobsManagerPtr(new ProtocolJobsManager(name, std::move(channel)));
}

void ProtocolJobsManager::start(const system::ExecutorPtr& executor) {
    asio::co_spawn(
        executor->new_strand(), [self = shared_from_this()] { return self->handle_stop(); },
        asio::detached);
}

void ProtocolJobsManager::spawn(asio::awaitable<Result<>> job, const system::ExecutorPtr& executor) {
    std::lock_guard lock(mutex_);
    // Left unstarted, the job's frame is destroyed with `job`: it never runs.
    if (closed_) return;
    tasks_.push_back(system::TaskHandle::spawn(executor->get_executor(), run_job(std::move(job), name_, channel_)));
}

asio::awaitable<void> ProtocolJobsManager::handle_stop() {
    if (auto stop = co_await channel_->subscribe_stop()) {
        (void)co_await stop->receive();
        co_await stop->unsubscribe();
    }
    co_await close_all_tasks();
}

asio::awaitable<void> ProtocolJobsManager::close_all_tasks() {
    KLOG_DEBUG(kTarget, "ProtocolJobsManager::close_all_tasks() [START, name={}, addr={}]", name_,
               channel_->address().str());
    std::vector<system::TaskHandle> tasks;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        tasks.swap(tasks_);
    }
    for (const auto& task : tasks) {
        task.cancel();
        co_await task.wait();
    }
}

}  // namespace korvel::net
