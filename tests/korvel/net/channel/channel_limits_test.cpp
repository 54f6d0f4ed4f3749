// What a peer can make a channel hold, and for how long: the writer's queue
// and its batches, the subscriptions' queues, the frame time-out, the stop
// that closes the connection, and a task that fails by an exception.
#include "korvel/net/channel/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "channel_fixture.hpp"
#include "korvel/system/timeout.hpp"

namespace korvel::net {
namespace {

using namespace std::chrono_literals;
using testing::ChannelTest;
using testing::hex;
using testing::logged;
using testing::messages;
using testing::SocketPair;
using testing::TextMessage;
using veyd_test::LogCapture;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class ChannelLimits : public ChannelTest {
protected:
    // True when a stop subscription is still granted: not stopped.
    bool running(const ChannelPtr& channel) {
        auto sub = get(channel->subscribe_stop());
        if (sub) run(sub->unsubscribe());
        return sub.has_value();
    }
};

TEST_F(ChannelLimits, TheWriterSendsEverythingQueuedInOneWrite) {
    LogCapture capture(log::Level::Debug);
    auto writes = std::make_shared<std::atomic<int>>(0);
    auto channel = make_channel(std::make_unique<testing::CountingStream>(pair_.stream(), writes));
    ASSERT_TRUE(send(channel, PingMessage(1)));
    ASSERT_TRUE(send(channel, PingMessage(2)));
    ASSERT_TRUE(send(channel, GetAddrsMessage()));
    channel->start(executor_);
    const Bytes expected = concat({hex("d9 ef b6 7d 04 70 69 6e 67 04 01 00 00 00"),
                                   hex("d9 ef b6 7d 04 70 69 6e 67 04 02 00 00 00"),
                                   hex("d9 ef b6 7d 07 67 65 74 61 64 64 72 00")});
    Bytes wire(expected.size());
    asio::read(pair_.peer, asio::buffer(wire));
    EXPECT_EQ(wire, expected);
    ASSERT_TRUE(capture.wait_for(log::Level::Debug, "net::message", "sent payload 0 bytes"));
    EXPECT_EQ(writes->load(), 1);
    // Each packet keeps its own records, in the order they went out.
    std::vector<std::string> want;
    for (const char* command : {"ping", "ping", "getaddr"}) {
        const std::string size = std::string(command) == "ping" ? "4" : "0";
        want.insert(want.end(), {"sending magic...", "sent magic...", std::string("sent command: ") + command,
                                 "sent payload " + size + " bytes"});
    }
    EXPECT_EQ(messages(capture, "net::message"), want);
    stop(channel);
}

// The peer reads nothing: the socket fills, then the queue. A broadcast's
// offer is refused at once; a protocol's send waits, and returns when the
// stall time-out has stopped the channel.
TEST_F(ChannelLimits, APeerThatTakesNothingIsCutOffAfterTheStallTime) {
    LogCapture capture(log::Level::Warn);
    pair_.ours.set_option(asio::socket_base::send_buffer_size(4096));
    pair_.peer.set_option(asio::socket_base::receive_buffer_size(4096));
    ChannelOptions options;
    options.outgoing_stall_timeout = 200ms;
    options.outgoing_packets = 4;
    auto channel = make_channel(pair_.stream(), Settings{}, options);
    auto stops = subscribe_stop(channel);
    channel->start(executor_);
    const auto big = encode_packet(TextMessage(std::string(16 * 1024, 'x')));
    Result<> offered;
    while ((offered = channel->offer(big, kLocalSource))) {
    }
    EXPECT_EQ(offered, fail(ErrorTag::ChannelTimeout));
    Result<> sent;
    while ((sent = send(channel, TextMessage(std::string(16 * 1024, 'y'))))) {
    }
    EXPECT_EQ(sent, fail(ErrorTag::ChannelStopped));
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(logged(capture, log::Level::Warn, "net::channel::send()",
                       "Peer [tcp://127.0.0.1:4444] took nothing from a full outgoing queue for 0.2s. "
                       "Disconnecting from channel."));
}

// A subscription nobody reads: once its queue is full the receive loop waits
// (the peer's socket with it), and past the heartbeat time the peer goes.
TEST_F(ChannelLimits, APeerWhoseMessagesAreNotTakenIsCutOffAfterTheHeartbeat) {
    LogCapture capture(log::Level::Warn);
    Settings settings;
    settings.channel_heartbeat_seconds = 1;
    auto channel = make_channel(pair_.stream(), settings, ChannelOptions{});
    auto pings = subscribe<PingMessage>(channel);
    auto stops = subscribe_stop(channel);
    channel->start(executor_);
    Bytes flood;
    for (int i = 0; i < 40; ++i) {
        const auto ping = hex("d9 ef b6 7d 04 70 69 6e 67 04 07 00 00 00");
        flood.insert(flood.end(), ping.begin(), ping.end());
    }
    write_raw(flood);
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(logged(capture, log::Level::Warn, "net::channel::main_receive_loop()",
                       "Messages from [tcp://127.0.0.1:4444] not taken for 1s. Disconnecting from channel."));
    // What was queued is still there, and no more: the bound, then the stop.
    for (std::size_t i = 0; i < kMessageQueueMessages; ++i) {
        EXPECT_TRUE(receive(pings));
    }
    EXPECT_EQ(receive(pings).error(), Error(ErrorTag::ChannelStopped));
}

// The frame's clock starts with its first byte: the idle channel outlives
// the one whose frame stays unfinished.
TEST_F(ChannelLimits, AFrameNotCompleteWithinTheTimeOutEndsItsChannel) {
    LogCapture capture(log::Level::Debug);
    ChannelOptions options;
    options.frame_timeout = 200ms;
    auto idle = make_channel(pair_.stream(), Settings{}, options);
    auto pings = subscribe<PingMessage>(idle);
    idle->start(executor_);
    SocketPair trickled_pair(executor_->get_executor());
    auto trickled = make_channel(trickled_pair.stream(), Settings{}, options);
    auto stops = subscribe_stop(trickled);
    trickled->start(executor_);
    asio::write(trickled_pair.peer, asio::buffer(hex("d9 ef b6")));
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(logged(capture, log::Level::Debug, "net::channel::main_receive_loop()",
                       "Frame from [tcp://127.0.0.1:4444] not complete within 0.2s. Disconnecting from channel."));
    EXPECT_TRUE(running(idle));
    write_raw(hex("d9 ef b6 7d 04 70 69 6e 67 04 09 00 00 00"));
    EXPECT_EQ((*receive(pings))->nonce, 9u);
    stop(idle);
}

// The stop closes the connection at once, while the channel is still held.
TEST_F(ChannelLimits, AStopClosesTheConnectionAtOnce) {
    auto channel = channel_with_raw_peer();
    channel->start(executor_);
    stop(channel);
    auto ended = run([](SocketPair::Socket& peer) -> asio::awaitable<bool> {
        Bytes byte(1);
        auto read = co_await system::timeout(
            peer.async_read_some(asio::buffer(byte), asio::as_tuple(asio::use_awaitable)), testing::kGenerousBound);
        co_return read && std::get<0>(*read) == asio::error::eof;
    }(pair_.peer));
    EXPECT_TRUE(ended);
    EXPECT_EQ(channel->address().str(), testing::kAddress);
}

TEST_F(ChannelLimits, ADecoderThatThrowsEndsOnlyItsChannel) {
    LogCapture capture(log::Level::Error);
    auto channel = channel_with_raw_peer();
    run(channel->get_message_subsystem().add_dispatch<testing::ThrowingMessage>());
    auto stops = subscribe_stop(channel);
    channel->start(executor_);
    SocketPair other_pair(executor_->get_executor());
    auto other = make_channel(other_pair.stream());
    auto pings = subscribe<PingMessage>(other);
    other->start(executor_);

    write_raw(hex("d9 ef b6 7d 04 62 6f 6f 6d 00"));
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(logged(capture, log::Level::Error, "net::channel::main_receive_loop()",
                       "Receive loop of channel tcp://127.0.0.1:4444 ended by an exception: std::bad_alloc"));
    asio::write(other_pair.peer, asio::buffer(hex("d9 ef b6 7d 04 70 69 6e 67 04 05 00 00 00")));
    EXPECT_EQ((*receive(pings))->nonce, 5u);
    stop(other);
}

// Of a payload longer than its command keeps, the rest is read and dropped;
// the next packet follows as usual.
TEST_F(ChannelLimits, OnlyTheKeptPrefixOfAPayloadIsHeld) {
    auto channel = channel_with_raw_peer();
    run(channel->get_message_subsystem().add_dispatch<testing::PrefixMessage>());
    auto prefixes = subscribe<testing::PrefixMessage>(channel);
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    Bytes payload(20 * 1024, 0xab);
    payload[0] = 1;
    write_raw(concat({hex("d9 ef b6 7d 06 70 72 65 66 69 78 fd 00 50"), payload,
                      hex("d9 ef b6 7d 04 70 69 6e 67 04 06 00 00 00")}));
    auto prefix = receive(prefixes);
    ASSERT_TRUE(prefix);
    EXPECT_EQ((*prefix)->kept, Bytes(payload.begin(), payload.begin() + 8));
    EXPECT_EQ((*receive(pings))->nonce, 6u);
    stop(channel);
}

}  // namespace
}  // namespace korvel::net
