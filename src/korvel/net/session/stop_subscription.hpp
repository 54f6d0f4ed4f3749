// A channel's stop, waited for through a subscription that always leaves the
// channel's stop publisher, also when the waiting task is cancelled (a session
// stopped while one of its loops waits): a subscription dropped without
// leaving would be warned about when the stop is published.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "korvel/error/error.hpp"
#include "korvel/system/subscriber.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;

class StopSubscription {
public:
    // Nothing when the channel has already stopped.
    static asio::awaitable<std::optional<StopSubscription>> make(const ChannelPtr& channel);

    StopSubscription(StopSubscription&& other) noexcept;
    StopSubscription& operator=(StopSubscription&&) = delete;
    StopSubscription(const StopSubscription&) = delete;
    StopSubscription& operator=(const StopSubscription&) = delete;
    // Leaves the publisher in a task of its own: a destructor cannot wait.
    ~StopSubscription();

    // Returns once the channel has stopped.
    asio::awaitable<void> wait();

private:
    StopSubscription(system::Subscription<Error> subscription, asio::any_io_executor executor);

    std::optional<system::Subscription<Error>> subscription_;
    asio::any_io_executor executor_;
};

}  // namespace korvel::net
