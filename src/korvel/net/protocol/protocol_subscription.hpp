// How a protocol subscribes to a message type of its channel while it is
// built. A channel without that message's dispatcher is a broken invariant;
// a channel that has already stopped is an ordinary failure of the build.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/channel/invariant.hpp"
#include "korvel/net/channel/message.hpp"

namespace korvel::net {

template <Message M>
asio::awaitable<Result<MessageSubscription<M>>> subscribe_for_protocol(const ChannelPtr& channel,
                                                                       std::string_view missing_text) {
    auto sub = co_await channel->subscribe_msg<M>();
    if (!sub && sub.error().tag() == ErrorTag::NetworkOperationFailed) invariant_failure(missing_text);
    co_return sub;
}

}  // namespace korvel::net
