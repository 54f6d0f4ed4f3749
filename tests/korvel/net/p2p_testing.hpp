// Doubles for the node and protocol tests: the loopback links of
// loopback_link.hpp inside a fixture, and short-cut waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/system/timeout.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/table_resolver.hpp"
#include "loopback_link.hpp"
#include "net_testing.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;

class NetTest : public veyd_test::ExecutorTest {
protected:
    // A running channel keeps the executor alive: every channel is stopped first.
    ~NetTest() override {
        for (const auto& channel : channels_) run(channel->stop());
    }

    Link link(LinkOptions options = {}) {
        Link made = run(make_link(std::move(options)));
        channels_.push_back(made.local);
        channels_.push_back(made.remote);
        return made;
    }
    Link link_with(SettingsPtr local_settings) {
        LinkOptions options;
        options.local_settings = std::move(local_settings);
        return link(std::move(options));
    }

    // As `run`, also for values that cannot be default-constructed.
    template <class T>
    T get(asio::awaitable<T> op) {
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return std::move(*run(wrapped(std::move(op))));
    }

    void start(const Link& l) {
        l.local->start(executor_);
        l.remote->start(executor_);
    }

    P2pPtr node(Settings settings, ChannelOptions channel = {}) {
        return run(P2p::make(std::move(settings), P2pOptions{table_.resolver(), channel}));
    }

    template <Message M>
    MessageSubscription<M> subscribe(const ChannelPtr& channel) {
        auto sub = get(channel->subscribe_msg<M>());
        EXPECT_TRUE(sub.has_value());
        return std::move(*sub);
    }

    // The next message; fails the test on an error.
    template <Message M>
    M next(MessageSubscription<M>& sub) {
        auto got = get(sub.receive());
        EXPECT_TRUE(got.has_value()) << got.error().display();
        return got ? **got : M{};
    }

    // Takes a message only when one has already arrived.
    template <Message M>
    bool arrived(MessageSubscription<M>& sub) {
        return get(system::timeout(sub.receive(), std::chrono::seconds(0))).has_value();
    }

    template <Message M>
    void send(const ChannelPtr& channel, M message) {
        auto sent = run(channel->send(std::move(message)));
        EXPECT_TRUE(sent.has_value()) << sent.error().display();
    }

    // Returns once the channel has stopped.
    void wait_stopped(const ChannelPtr& channel) {
        auto sub = get(channel->subscribe_stop());
        if (!sub) return;
        (void)get(sub->receive());
        run(sub->unsubscribe());
    }

    veyd_test::TableResolver table_{{}};
    veyd_test::LogCapture log_{korvel::log::Level::Debug};

private:
    std::vector<ChannelPtr> channels_;
};

}  // namespace korvel::net::testing
