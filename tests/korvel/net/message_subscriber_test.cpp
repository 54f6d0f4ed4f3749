#include "korvel/net/message_subscriber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_testing.hpp"

namespace korvel::net {
namespace {

using testing::hex;
using testing::logged;
using testing::messages;
using testing::run;
using veyd_test::LogCapture;

constexpr const char* kDelivery = "net::message_subscriber::_trigger_all()";

// Receives `n` results from a subscription.
template <class M>
asio::awaitable<std::vector<MessageResult<M>>> take(MessageSubscription<M>& sub, std::size_t n) {
    std::vector<MessageResult<M>> out;
    while (out.size() < n) {
        out.push_back(co_await sub.receive());
    }
    co_return out;
}

std::vector<std::uint32_t> nonces(const std::vector<MessageResult<PingMessage>>& results) {
    std::vector<std::uint32_t> out;
    for (const auto& r : results) {
        out.push_back(r ? (*r)->nonce : 0xdeadbeef);
    }
    return out;
}

TEST(MessageDispatch, TwoSubscriptionsShareEachDecodedMessageInArrivalOrder) {
    auto ok = run([]() -> asio::awaitable<bool> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto a = co_await subsystem.subscribe<PingMessage>();
        auto b = co_await subsystem.subscribe<PingMessage>();
        EXPECT_TRUE(a && b);
        EXPECT_NE(a->id(), b->id());
        for (const char* payload : {"01 00 00 00", "02 00 00 00 ff ff", "03 00 00 00"}) {
            co_await subsystem.notify("ping", hex(payload));
        }
        auto got_a = co_await take(*a, 3);
        auto got_b = co_await take(*b, 3);
        EXPECT_EQ(nonces(got_a), (std::vector<std::uint32_t>{1, 2, 3}));
        EXPECT_EQ(nonces(got_b), (std::vector<std::uint32_t>{1, 2, 3}));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got_a[i]->get(), got_b[i]->get());
        }
        co_return true;
    }());
    EXPECT_TRUE(ok);
}

TEST(MessageDispatch, UndecodablePayloadIsDroppedWithADebugLine) {
    LogCapture capture(log::Level::Debug);
    auto got = run([]() -> asio::awaitable<std::vector<std::uint32_t>> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto sub = co_await subsystem.subscribe<PingMessage>();
        co_await subsystem.notify("ping", hex("01 02 03"));
        co_await subsystem.notify("ping", hex("07 00 00 00"));
        co_return nonces(co_await take(*sub, 1));
    }());
    EXPECT_EQ(got, std::vector<std::uint32_t>{7});
    EXPECT_TRUE(logged(capture, log::Level::Debug, "net::message_subscriber::trigger()",
                       "Unable to decode data. Dropping...: failed to fill whole buffer"));
}

TEST(MessageDispatch, UnknownCommandsWarnAndTheNextPacketStillArrives) {
    LogCapture capture(log::Level::Debug);
    auto got = run([]() -> asio::awaitable<std::vector<std::uint32_t>> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto sub = co_await subsystem.subscribe<PingMessage>();
        co_await subsystem.notify("foo", hex("01"));
        co_await subsystem.notify("", {});
        co_await subsystem.notify("a\x1b[2Jb", {});
        co_await subsystem.notify("pong", hex("01 00 00 00"));
        co_await subsystem.notify("ping", hex("09 00 00 00"));
        co_return nonces(co_await take(*sub, 1));
    }());
    EXPECT_EQ(got, std::vector<std::uint32_t>{9});
    EXPECT_EQ(messages(capture, "net::message_subscriber::notify()"),
              (std::vector<std::string>{"Command 'foo' did not find a dispatcher",
                                        "Command '' did not find a dispatcher",
                                        "Command 'a\\u{1b}[2Jb' did not find a dispatcher",
                                        "Command 'pong' did not find a dispatcher"}));
}

TEST(MessageDispatch, DeliveryLinesCountSubscriptionsAndAReleasedOneIsRemoved) {
    LogCapture capture(log::Level::Debug);
    run([]() -> asio::awaitable<bool> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        co_await subsystem.notify("ping", hex("01 00 00 00"));
        auto kept = co_await subsystem.subscribe<PingMessage>();
        {
            auto released = co_await subsystem.subscribe<PingMessage>();
        }
        co_await subsystem.notify("ping", hex("02 00 00 00"));
        co_await subsystem.trigger_error(ErrorTag::ChannelStopped);
        co_return true;
    }());
    EXPECT_EQ(messages(capture, kDelivery),
              (std::vector<std::string>{"START, message=Ok(ping), subs=0", "END, msg=Ok(ping), subs=0",
                                        "START, message=Ok(ping), subs=2", "END, msg=Ok(ping), subs=1",
                                        "START, message=Err(ping), subs=1", "END, msg=Err(ping), subs=1"}));
}

TEST(MessageDispatch, SubscribingToAnUnregisteredTypeFails) {
    auto error = run([]() -> asio::awaitable<std::optional<Error>> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto sub = co_await subsystem.subscribe<PongMessage>();
        if (sub) {
            co_return std::nullopt;
        }
        co_return sub.error();
    }());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, Error(ErrorTag::NetworkOperationFailed));
}

TEST(MessageDispatch, AnErrorReachesEverySubscriptionAfterWhatWasQueued) {
    auto ok = run([]() -> asio::awaitable<bool> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        co_await subsystem.add_dispatch<GetAddrsMessage>();
        auto ping = co_await subsystem.subscribe<PingMessage>();
        auto getaddr = co_await subsystem.subscribe<GetAddrsMessage>();
        co_await subsystem.notify("ping", hex("05 00 00 00"));
        co_await subsystem.notify("getaddr", hex("aa bb"));
        co_await subsystem.trigger_error(ErrorTag::ChannelStopped);
        co_await subsystem.trigger_error(ErrorTag::NetworkServiceStopped);

        auto pings = co_await take(*ping, 3);
        EXPECT_EQ((*pings[0])->nonce, 5u);
        EXPECT_EQ(pings[1].error(), Error(ErrorTag::ChannelStopped));
        EXPECT_EQ(pings[2].error(), Error(ErrorTag::NetworkServiceStopped));
        auto getaddrs = co_await take(*getaddr, 3);
        EXPECT_TRUE(getaddrs[0].has_value());
        EXPECT_EQ(getaddrs[1].error(), Error(ErrorTag::ChannelStopped));
        EXPECT_EQ(getaddrs[2].error(), Error(ErrorTag::NetworkServiceStopped));
        co_return true;
    }());
    EXPECT_TRUE(ok);
}

TEST(MessageDispatch, ReplacedDispatcherNoLongerFeedsItsSubscriptions) {
    LogCapture capture(log::Level::Debug);
    auto ok = run([]() -> asio::awaitable<bool> {
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto old_sub = co_await subsystem.subscribe<PingMessage>();
        co_await subsystem.add_dispatch<PingMessage>();
        auto new_sub = co_await subsystem.subscribe<PingMessage>();
        co_await subsystem.notify("ping", hex("06 00 00 00"));
        co_await subsystem.trigger_error(ErrorTag::ChannelStopped);
        auto got = co_await take(*new_sub, 1);
        EXPECT_EQ(nonces(got), std::vector<std::uint32_t>{6});
        co_return true;
    }());
    EXPECT_TRUE(ok);
    // Only the new dispatcher, with its one subscription, delivered anything.
    EXPECT_EQ(messages(capture, kDelivery),
              (std::vector<std::string>{"START, message=Ok(ping), subs=1", "END, msg=Ok(ping), subs=1",
                                        "START, message=Err(ping), subs=1", "END, msg=Err(ping), subs=1"}));
}

TEST(MessageDispatch, IdsAreNeverReusedWhileTaken) {
    auto ok = run([]() -> asio::awaitable<bool> {
        std::vector<std::uint64_t> draws{7, 7, 7, 8};
        std::size_t next = 0;
        auto dispatcher = std::make_shared<MessageDispatcher<PingMessage>>([&] { return draws[next++]; });
        auto a = co_await dispatcher->subscribe();
        auto b = co_await dispatcher->subscribe();
        EXPECT_EQ(a.id(), 7u);
        EXPECT_EQ(b.id(), 8u);
        co_await dispatcher->trigger(hex("01 00 00 00"));
        auto got_a = co_await take(a, 1);
        auto got_b = co_await take(b, 1);
        EXPECT_EQ(nonces(got_a), std::vector<std::uint32_t>{1});
        EXPECT_EQ(nonces(got_b), std::vector<std::uint32_t>{1});
        co_return true;
    }());
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace korvel::net
