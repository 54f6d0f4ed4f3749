/*
 * Drives MessageSubsystem, and in one test a bare MessageDispatcher, and checks what subscribers
 * receive and which log lines appear. The usual path is add_dispatch for a type, subscribe to it,
 * feed payloads to notify under a command name, then drain the subscription with take. That order
 * matters, because a subscription needs its type's dispatcher to exist and gets nothing sent
 * before it was made. Errors injected with trigger_error travel through the same queues as
 * messages, so a drained list can mix both. The log tests compare exact text, so rewording a log
 * line breaks them.
 */
#include "korvel/net/channel/message_subscriber.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/net/net_testing.hpp"

namespace korvel::net {
namespace {

using testing::hex;
using testing::logged;
using testing::messages;
using testing::run;
using veyd_test::LogCapture;

// The log target under which a delivery writes its START and END lines; tests filter captured
// records by it.
constexpr const char* kDelivery = "net::message_subscriber::_trigger_all()";

// Receives `n` results from a subscription.
template <class M>
asio::awaitable<std::vector<MessageResult<M>>> take(MessageSubscription<M>& sub, std::size_t n) {
    std::vector<MessageResult<M>> out;
    // An error fills a slot just as a message does. The coroutine does not finish until n results
    // have come, so ask for no more than the test has queued.
    while (out.size() < n) {
        out.push_back(co_await sub.receive());
    }
    co_return out;
}

std::vector<std::uint32_t> nonces(const std::vector<MessageResult<PingMessage>>& results) {
    std::vector<std::uint32_t> out;
    for (const auto& r : results) {
        // An error becomes 0xdeadbeef, which no test expects, so a stray error shows up as a
        // mismatch instead of a dereference of an empty result.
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
        // Nonces are little-endian, so these decode to 1, 2 and 3. The middle payload has two
        // bytes past its nonce, which decoding ignores.
        for (const char* payload : {"01 00 00 00", "02 00 00 00 ff ff", "03 00 00 00"}) {
            co_await subsystem.notify("ping", hex(payload));
        }
        auto got_a = co_await take(*a, 3);
        auto got_b = co_await take(*b, 3);
        EXPECT_EQ(nonces(got_a), (std::vector<std::uint32_t>{1, 2, 3}));
        EXPECT_EQ(nonces(got_b), (std::vector<std::uint32_t>{1, 2, 3}));
        for (std::size_t i = 0; i < 3; ++i) {
            // Compares addresses, not values: both subscriptions must hold the very same decoded
            // object, so equal copies would fail here.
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
        // Three bytes cannot fill the four-byte nonce. The single result taken below is 7, which
        // shows that the bad payload left neither a message nor an error in the queue.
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
        // A command that has a message type of its own still goes undelivered here, since no
        // dispatcher for PongMessage was added.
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
        // Sent before anyone subscribes, so this delivery logs subs=0 at both ends and reaches
        // nobody.
        co_await subsystem.notify("ping", hex("01 00 00 00"));
        auto kept = co_await subsystem.subscribe<PingMessage>();
        {
            // Destroyed at the end of this block, yet the next delivery still starts with subs=2.
            // The dead subscription is dropped during that delivery, which is why its END line
            // says 1.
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
    // There are two layers here: the outer one says the coroutine ran to its end, the inner one is
    // empty if subscribe unexpectedly succeeded. An empty inner value then fails the comparison
    // below.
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
        // GetAddrsMessage has no fields, so these two bytes are ignored and the message still
        // decodes.
        co_await subsystem.notify("getaddr", hex("aa bb"));
        co_await subsystem.trigger_error(ErrorTag::ChannelStopped);
        // A second error after the first checks that an error does not end a subscription: both
        // are queued, in the order they were raised.
        co_await subsystem.trigger_error(ErrorTag::NetworkServiceStopped);

        // Three results are one message and two errors. The message comes first because errors
        // queue behind it and do not overtake it.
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
        // Registering the same type again puts a new dispatcher in place of the first. old_sub
        // stays alive on purpose: the subs=1 in the log then shows that it was not carried over,
        // rather than that it had been released.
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
        // The first subscribe takes 7. The second draws 7 twice, finds it taken both times, and
        // settles on 8. That uses exactly the four values, and the generator has no more to give.
        std::vector<std::uint64_t> draws{7, 7, 7, 8};
        std::size_t next = 0;
        auto dispatcher = std::make_shared<MessageDispatcher<PingMessage>>([&] { return draws[next++]; });
        auto a = co_await dispatcher->subscribe();
        auto b = co_await dispatcher->subscribe();
        EXPECT_EQ(a.id(), 7u);
        EXPECT_EQ(b.id(), 8u);
        system::ByteBudget::Lease no_lease;
        // Calls the dispatcher directly, without the lookup by command name, so the delivery limit
        // and the lease have to be passed in by hand.
        co_await dispatcher->trigger(hex("01 00 00 00"), kDefaultDeliveryWait, std::move(no_lease));
        auto got_a = co_await take(a, 1);
        auto got_b = co_await take(b, 1);
        EXPECT_EQ(nonces(got_a), std::vector<std::uint32_t>{1});
        EXPECT_EQ(nonces(got_b), std::vector<std::uint32_t>{1});
        co_return true;
    }());
    EXPECT_TRUE(ok);
}

// Receives until an error; returns how many messages came before it.
template <class M>
asio::awaitable<std::size_t> count_until_error(MessageSubscription<M>& sub) {
    std::size_t n = 0;
    for (;;) {
        auto next = co_await sub.receive();
        // Stops at the first error and leaves later results queued. Without an error in the queue
        // this loop would wait on, so callers raise one first.
        if (!next) {
            co_return n;
        }
        ++n;
    }
}

// Each subscription's queue is bounded in messages and in payload bytes: a
// delivery into a full one waits for room, and gives up as Stalled at its
// limit. The stop's error gets in all the same.
TEST(MessageDispatch, AFullSubscriptionHoldsTheDeliveryUntilItsLimit) {
    using namespace std::chrono_literals;
    // An "addr" payload with an empty list and padding behind it: its weight is its size.
    Bytes heavy = hex("00");
    // The added bytes are zeros behind a zero count, so the list decodes as empty while the
    // payload weighs 40 KiB. One such message is expected to fit, and a second, 80 KiB together,
    // is not.
    heavy.resize(40 * 1024);
    const struct {
        const char* name;
        const char* command;
        Bytes payload;
        std::size_t fit;
    } cases[] = {
        {"by count", "ping", hex("01 00 00 00"), kMessageQueueMessages},
        {"by bytes", "addr", heavy, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's values go in as parameters, so the coroutine frame holds its own copies of
        // them.
        auto queued = run([](const char* command, Bytes payload, std::size_t fit) -> asio::awaitable<std::size_t> {
            MessageSubsystem subsystem;
            co_await subsystem.add_dispatch<PingMessage>();
            co_await subsystem.add_dispatch<AddrsMessage>();
            auto pings = co_await subsystem.subscribe<PingMessage>();
            auto addrs = co_await subsystem.subscribe<AddrsMessage>();
            for (std::size_t i = 0; i < fit; ++i) {
                EXPECT_EQ(co_await subsystem.notify(command, payload, 10ms), Delivery::Done);
            }
            // One more than fits: nobody is receiving, so no room can appear and the 10 ms limit
            // runs out.
            EXPECT_EQ(co_await subsystem.notify(command, payload, 10ms), Delivery::Stalled);
            // Must get into the full queue, since the count below ends only at an error.
            co_await subsystem.trigger_error(ErrorTag::ChannelStopped);
            if (std::string_view(command) == "ping") {
                co_return co_await count_until_error(*pings);
            }
            co_return co_await count_until_error(*addrs);
        }(c.command, c.payload, c.fit));
        // Exactly `fit` messages before the error also shows that the stalled one did not slip in
        // late.
        EXPECT_EQ(queued, std::optional<std::size_t>(c.fit));
    }
}

TEST(MessageDispatch, AWaitingDeliveryGoesOnOnceTheSubscriberTakesOne) {
    using namespace std::chrono_literals;
    auto got = run([]() -> asio::awaitable<std::vector<std::uint32_t>> {
        const auto executor = co_await asio::this_coro::executor;
        MessageSubsystem subsystem;
        co_await subsystem.add_dispatch<PingMessage>();
        auto sub = co_await subsystem.subscribe<PingMessage>();
        for (std::size_t i = 0; i < kMessageQueueMessages; ++i) {
            co_await subsystem.notify("ping", hex("01 00 00 00"));
        }
        bool delivered = false;
        asio::co_spawn(
            executor,
            [](MessageSubsystem& subsystem, bool& delivered) -> asio::awaitable<void> {
                // The long limit leaves room made by the receiver as the expected way to finish,
                // not a timeout.
                EXPECT_EQ(co_await subsystem.notify("ping", hex("02 00 00 00"), 10s), Delivery::Done);
                delivered = true;
            }(subsystem, delivered),
            asio::detached);
        // Posting to the executor yields once, which lets the spawned coroutine run up to its wait
        // on the full queue.
        co_await asio::post(executor, asio::use_awaitable);
        EXPECT_FALSE(delivered);
        auto first = co_await sub->receive();
        EXPECT_TRUE(first);
        // Yields until the delivery is through. It also keeps subsystem and delivered alive, which
        // the spawned coroutine uses by reference.
        while (!delivered) {
            co_await asio::post(executor, asio::use_awaitable);
        }
        co_return nonces(co_await take(*sub, kMessageQueueMessages));
    }());
    // One message was taken and one added, so the queue is full again: with room for 4 it would
    // hold 1, 1, 1, 2.
    std::vector<std::uint32_t> want(kMessageQueueMessages - 1, 1);
    want.push_back(2);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace korvel::net
