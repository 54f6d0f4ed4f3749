// The fixture of the channel tests: a channel on one end of a socket pair,
// the raw peer on the other, and waits that carry values out of coroutines.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "korvel/net/channel_testing.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/net_testing.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::net::testing {

inline constexpr const char* kAddress = "tcp://127.0.0.1:4444";

// Lets run() carry values that have no default (what co_spawn's handler needs).
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

class ChannelTest : public veyd_test::ExecutorTest {
protected:
    template <class T>
    T get(asio::awaitable<T> op) {
        return std::move(*run(optional_of(std::move(op))));
    }

    ChannelPtr make_channel(TransportStreamPtr stream, bool channel_log = false) {
        session_ = std::make_shared<FakeSession>(2, channel_log);
        return run(Channel::make(std::move(stream), *Url::parse(kAddress), session_));
    }
    ChannelPtr make_channel(TransportStreamPtr stream, Settings settings, ChannelOptions options) {
        session_ = std::make_shared<FakeSession>(2, std::make_shared<const Settings>(std::move(settings)), options);
        return run(Channel::make(std::move(stream), *Url::parse(kAddress), session_));
    }

    // A channel on one end of a socket pair; the test speaks raw bytes on the other.
    ChannelPtr channel_with_raw_peer(bool channel_log = false) {
        return make_channel(pair_.stream(), channel_log);
    }

    template <class M>
    MessageSubscription<M> subscribe(const ChannelPtr& channel) {
        return get([&]() -> asio::awaitable<MessageSubscription<M>> {
            auto sub = co_await channel->subscribe_msg<M>();
            EXPECT_TRUE(sub);
            co_return std::move(*sub);
        }());
    }

    system::Subscription<Error> subscribe_stop(const ChannelPtr& channel) {
        return get([&]() -> asio::awaitable<system::Subscription<Error>> {
            auto sub = co_await channel->subscribe_stop();
            EXPECT_TRUE(sub);
            co_return std::move(*sub);
        }());
    }

    template <class M>
    MessageResult<M> receive(MessageSubscription<M>& sub) {
        return get(sub.receive());
    }

    Result<Error> receive(system::Subscription<Error>& sub) { return get(sub.receive()); }

    template <class M>
    Result<> send(const ChannelPtr& channel, M message) {
        return run(channel->send(std::move(message)));
    }

    void stop(const ChannelPtr& channel) { run(channel->stop()); }

    void write_raw(const Bytes& bytes) { asio::write(pair_.peer, asio::buffer(bytes)); }

    SocketPair pair_{executor_->get_executor()};
    std::shared_ptr<FakeSession> session_;
};

}  // namespace korvel::net::testing
