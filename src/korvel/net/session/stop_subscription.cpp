#include "korvel/net/session/stop_subscription.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "korvel/net/channel/channel.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::net {
namespace {

asio::awaitable<void> leave(system::Subscription<Error> subscription) { co_await subscription.unsubscribe(); }

}  // namespace

StopSubscription::StopSubscription(system::Subscription<Error> subscription, asio::any_io_executor executor)
    : subscription_(std::move(subscription)), executor_(std::move(executor)) {}

StopSubscription::StopSubscription(StopSubscription&& other) noexcept
    : subscription_(std::exchange(other.subscription_, std::nullopt)), executor_(other.executor_) {}

StopSubscription::~StopSubscription() {
    if (subscription_) {
        system::TaskHandle::spawn(executor_, leave(std::move(*subscription_)));
    }
}

asio::awaitable<std::optional<StopSubscription>> StopSubscription::make(const ChannelPtr& channel) {
    auto subscription = co_await channel->subscribe_stop();
    if (!subscription) {
        co_return std::nullopt;
    }
    const auto executor = co_await asio::this_coro::executor;
    co_return StopSubscription(std::move(*subscription), executor);
}

asio::awaitable<void> StopSubscription::wait() {
    // The one value a stop subscription ever gets is the stop itself.
    (void)co_await subscription_->receive();
}

}  // namespace korvel::net
