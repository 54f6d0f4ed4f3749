/*
 * Drives a channel over a connected socket pair and checks what the peer, the subscribers, the
 * record and the log see. Raw frames written to the peer end pass through the receive loop to the
 * subscriptions; sent messages wait in a queue until the writer, which runs once the channel is
 * started, puts them on the wire. A stop, whether asked for or brought on by a read error, a
 * failed write or a peer that leaves, reaches subscribers as ChannelStopped. Tests subscribe
 * before the bytes that matter are written, so that no message passes before they listen.
 */
#include "korvel/net/channel/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "channel_fixture.hpp"
#include "korvel/system/task_handle.hpp"

namespace korvel::net {
namespace {

// What a subscription gets last, as the receive task ends after a stop: the
// task's stop signal, or its own loop ending on the closed connection,
// whichever the task saw first.
bool ends_the_receive_task(ErrorTag tag) {
    return tag == ErrorTag::ChannelStopped || tag == ErrorTag::NetworkServiceStopped;
}

using testing::ChannelTest;
using testing::FakeSession;
using testing::hex;
using testing::kAddress;
using testing::logged;
using testing::messages;
using testing::SocketPair;
using veyd_test::LogCapture;

TEST_F(ChannelTest, FreshChannelHasAnEmptyRecordAndTheBaseDispatchers) {
    // Both settings report the same empty array, so a report does not tell a log that is off from
    // one with no entries yet.
    for (bool channel_log : {false, true}) {
        SocketPair pair(executor_->get_executor());
        auto channel = make_channel(pair.stream(), channel_log);
        EXPECT_EQ(channel->address().str(), kAddress);
        EXPECT_EQ(channel->remote_node_id(), "");
        EXPECT_EQ(channel->session_type_id(), 2u);
        const auto info = channel->get_info();
        EXPECT_EQ(info["remote_node_id"], "");
        EXPECT_EQ(info["last_msg"], "");
        EXPECT_EQ(info["last_status"], "");
        EXPECT_EQ(info["log"], nlohmann::json::array());
        EXPECT_TRUE(info["random_id"].is_number_unsigned());
        // The coroutine reaches its captures through the lambda object, which dies at the end of
        // this statement, so run has to finish it here and not merely launch it.
        run([&]() -> asio::awaitable<bool> {
            // No add_dispatch comes before these subscriptions, unlike the one for TextMessage
            // further down: a new channel already has the dispatchers for these messages.
            EXPECT_TRUE(co_await channel->subscribe_msg<VersionMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<VerackMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<PingMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<PongMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<GetAddrsMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<AddrsMessage>());
            EXPECT_TRUE(co_await channel->subscribe_msg<ExtAddrsMessage>());
            co_return true;
        }());
    }
}

TEST_F(ChannelTest, SessionThatIsGoneLeavesTheLogOffAndTheKindZero) {
    auto channel = make_channel(pair_.stream(), true);
    session_.reset();
    // The channel does not keep its session alive: with the fixture's pointer dropped, the kind
    // falls back to 0, although it was made with a live session.
    EXPECT_EQ(channel->session_type_id(), 0u);
    SocketPair pair(executor_->get_executor());
    auto orphan = run(Channel::make(pair.stream(), *Url::parse(kAddress), {}));
    // With no session to ask for the setting, the log stays off. The send still succeeds without a
    // start, since it only has to queue the packet.
    EXPECT_TRUE(send(orphan, PingMessage(1)));
    EXPECT_EQ(orphan->get_info()["log"], nlohmann::json::array());
}

TEST_F(ChannelTest, ReceivedPacketsReachSubscribersAndTheRecord) {
    auto channel = channel_with_raw_peer(true);
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    write_raw(hex("d9 ef b6 7d 04 70 69 6e 67 04 04 03 02 01"));
    auto ping = receive(pings);
    ASSERT_TRUE(ping);
    // The payload bytes 04 03 02 01 are read lowest byte first, which gives 0x01020304.
    EXPECT_EQ((*ping)->nonce, 0x01020304u);
    // The record is read with no further wait once the ping is in hand, so the receive loop has to
    // write it before it passes the message on.
    const auto info = channel->get_info();
    EXPECT_EQ(info["last_msg"], "ping");
    EXPECT_EQ(info["last_status"], "recv");
    ASSERT_EQ(info["log"].size(), 1u);
    EXPECT_EQ(info["log"][0][1], "recv");
    EXPECT_EQ(info["log"][0][2], "ping");
    // Each entry is reported once.
    EXPECT_EQ(channel->get_info()["log"], nlohmann::json::array());
    stop(channel);
}

// Through the channel's own buffered reader over a real connection: the
// empty command reads no bytes into a buffer that has none.
TEST_F(ChannelTest, EmptyCommandIsWarnedAboutAndTheChannelGoesOn) {
    LogCapture capture(log::Level::Warn);
    auto channel = channel_with_raw_peer();
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    // The first write carries an empty command alone; the second has one with a ping right behind
    // it, so a reader that lost its place after the empty packet would miss the ping.
    write_raw(hex("d9 ef b6 7d 00 00"));
    write_raw(hex("d9 ef b6 7d 00 00 d9 ef b6 7d 04 70 69 6e 67 04 04 03 02 01"));
    auto ping = receive(pings);
    ASSERT_TRUE(ping);
    EXPECT_EQ((*ping)->nonce, 0x01020304u);
    // Packets are handled in order, so by the time the ping arrives both warnings are already
    // logged and the count of 2 needs no wait.
    EXPECT_EQ(messages(capture, "net::message_subscriber::notify()"),
              (std::vector<std::string>(2, "Command '' did not find a dispatcher")));
    stop(channel);
}

TEST_F(ChannelTest, SendQueuesOnePacketThatTheWriterSendsAtTheStart) {
    LogCapture capture(log::Level::Debug);
    auto channel = channel_with_raw_peer(true);
    ASSERT_TRUE(send(channel, GetAddrsMessage()));
    // No writer runs before the start, so the packet is in the queue and nothing has reached the
    // peer.
    EXPECT_EQ(pair_.peer.available(), 0u);
    channel->start(executor_);
    // 4 leading bytes, 1 for the command's length, 7 for the command and 1 for the payload length
    // of 0 make 13; the read returns only when it has them all.
    Bytes wire(13);
    asio::read(pair_.peer, asio::buffer(wire));
    EXPECT_EQ(wire, hex("d9 ef b6 7d 07 67 65 74 61 64 64 72 00"));
    const auto info = channel->get_info();
    EXPECT_EQ(info["last_msg"], "getaddr");
    // The two words differ on purpose of place: last_status holds "sent", while the log entry
    // below holds "send".
    EXPECT_EQ(info["last_status"], "sent");
    ASSERT_EQ(info["log"].size(), 1u);
    EXPECT_EQ(info["log"][0][1], "send");
    EXPECT_EQ(messages(capture, "net::channel::send()"),
              (std::vector<std::string>{"START, command=\"getaddr\", address=tcp://127.0.0.1:4444",
                                        "END, command=\"getaddr\", address=tcp://127.0.0.1:4444"}));
    stop(channel);
}

TEST_F(ChannelTest, SecondStopChangesNothing) {
    LogCapture capture(log::Level::Debug);
    auto channel = channel_with_raw_peer();
    auto stops = subscribe_stop(channel);
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    stop(channel);
    // The second stop returns early: it logs its START but no END, as the list below shows, and
    // the stop handler is not run again.
    stop(channel);
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    // After the unsubscribe the subscription's queue itself is closed, so a receive reports the
    // queue's error and no longer the channel's stop.
    run(stops.unsubscribe());
    EXPECT_EQ(receive(stops).error().tag(), ErrorTag::QueueRecvError);
    // A message subscription gets two errors in a fixed order: the stop first, then the one left
    // by the ending receive task, whose tag depends on what that task saw first.
    EXPECT_EQ(receive(pings).error(), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(ends_the_receive_task(receive(pings).error().tag()));
    EXPECT_EQ(messages(capture, "net::channel::stop()"),
              (std::vector<std::string>{"START, address=tcp://127.0.0.1:4444", "END, address=tcp://127.0.0.1:4444",
                                        "START, address=tcp://127.0.0.1:4444"}));
    // Its START line comes before the error just received (its END may still be on the way).
    const auto handler = messages(capture, "net::channel::handle_stop()");
    EXPECT_EQ(std::count(handler.begin(), handler.end(), "START, address=tcp://127.0.0.1:4444"), 1);
}

TEST_F(ChannelTest, StoppedChannelRefusesSendsAndSubscriptions) {
    LogCapture capture(log::Level::Debug);
    auto channel = channel_with_raw_peer(true);
    stop(channel);
    EXPECT_EQ(send(channel, PingMessage(7)), fail(ErrorTag::ChannelStopped));
    EXPECT_EQ(pair_.peer.available(), 0u);
    // A refused send leaves no trace in the record, so the record holds only packets that the
    // channel accepted.
    const auto info = channel->get_info();
    EXPECT_EQ(info["last_msg"], "");
    EXPECT_EQ(info["last_status"], "");
    EXPECT_EQ(info["log"], nlohmann::json::array());
    // The refusal returns before the END line, so a START without an END marks a send that was
    // turned down.
    EXPECT_EQ(messages(capture, "net::channel::send()"),
              std::vector<std::string>{"START, command=\"ping\", address=tcp://127.0.0.1:4444"});
    run([&]() -> asio::awaitable<bool> {
        auto stop_sub = co_await channel->subscribe_stop();
        EXPECT_EQ(stop_sub.error(), Error(ErrorTag::ChannelStopped));
        auto msg_sub = co_await channel->subscribe_msg<PingMessage>();
        EXPECT_EQ(msg_sub.error(), Error(ErrorTag::ChannelStopped));
        co_return true;
    }());
}

// The send only queues; the writer meets the failure, logs it and stops the channel.
TEST_F(ChannelTest, FailedWriteLogsAndStopsTheChannel) {
    LogCapture capture(log::Level::Debug);
    auto channel = channel_with_raw_peer(true);
    auto stops = subscribe_stop(channel);
    // The peer takes nothing more, but still sends: only the write fails.
    pair_.peer.shutdown(SocketPair::Socket::shutdown_receive);
    channel->start(executor_);
    EXPECT_TRUE(send(channel, PingMessage(7)));
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    // The stop's error can reach a subscriber before stop() has logged its END. Waiting for that
    // line puts the second send after it, which the exact order compared below depends on.
    ASSERT_TRUE(capture.wait_for(log::Level::Debug, "net::channel::stop()", "END, address=tcp://127.0.0.1:4444"));
    EXPECT_EQ(send(channel, PingMessage(8)), fail(ErrorTag::ChannelStopped));
    const auto info = channel->get_info();
    // The record says "sent" although the write failed: it does not wait for the peer to get the
    // bytes. The refused second ping adds no entry, so the log keeps a size of 1.
    EXPECT_EQ(info["last_msg"], "ping");
    EXPECT_EQ(info["last_status"], "sent");
    ASSERT_EQ(info["log"].size(), 1u);
    EXPECT_EQ(info["log"][0][1], "send");

    std::vector<std::string> order;
    for (const auto& r : capture.records()) {
        if (r.target == "net::channel::send()" || r.target == "net::channel::stop()") {
            order.push_back(r.target + " " + r.message);
        }
    }
    // The first send ends once its packet is queued, before the second
    // starts; the writer may meet the failure before or after that END.
    const auto first_end = std::find(order.begin(), order.end(),
                                     "net::channel::send() END, command=\"ping\", address=tcp://127.0.0.1:4444");
    // Erasing the end iterator is undefined, so the line must be known to exist before the erase.
    ASSERT_NE(first_end, order.end());
    // Of the six lines, the first START is at index 0 and the second START at 5, so this END may
    // be at 1 to 4. Once it is taken out, the other five have one possible order.
    ASSERT_GE(first_end - order.begin(), 1);
    ASSERT_LT(first_end - order.begin(), static_cast<std::ptrdiff_t>(order.size()) - 1);
    order.erase(first_end);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "net::channel::send() START, command=\"ping\", address=tcp://127.0.0.1:4444",
                         "net::channel::send() Channel send error for [tcp://127.0.0.1:4444]: IO error: broken pipe",
                         "net::channel::stop() START, address=tcp://127.0.0.1:4444",
                         "net::channel::stop() END, address=tcp://127.0.0.1:4444",
                         "net::channel::send() START, command=\"ping\", address=tcp://127.0.0.1:4444",
                     }));
}

TEST_F(ChannelTest, PeerThatLeavesStopsTheChannelWithTheStopFirst) {
    LogCapture capture(log::Level::Debug);
    auto channel = channel_with_raw_peer();
    auto stops = subscribe_stop(channel);
    auto versions = subscribe<VersionMessage>(channel);
    channel->start(executor_);
    // One whole version packet, then the first two bytes of another. The whole one is still
    // delivered, and the cut-off one is logged as a disconnect at Info level, not as a read error.
    write_raw(hex("d9 ef b6 7d 07 76 65 72 73 69 6f 6e 01 00 d9 ef"));
    pair_.peer.close();
    EXPECT_TRUE(receive(versions));
    // Order matters here: the message received before the close, then the stop, then the receive
    // task's own end.
    EXPECT_EQ(receive(versions).error(), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(ends_the_receive_task(receive(versions).error().tag()));
    EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(logged(capture, log::Level::Info, "net::channel::main_receive_loop()",
                       "Inbound connection tcp://127.0.0.1:4444 disconnected"));
    EXPECT_TRUE(logged(capture, log::Level::Debug, "net::channel::main_receive_loop()",
                       "Channel::receive_loop() stopping channel tcp://127.0.0.1:4444"));
}

TEST_F(ChannelTest, HostilePeersEndTheChannelWithTheirReadError) {
    // 2000 packets of 8 bytes, each with an unknown command and no payload. They must not end the
    // channel by themselves; the bytes after them, which do not begin as a packet does, must.
    const Bytes flood_then_garbage = [] {
        Bytes bytes;
        for (int i = 0; i < 2000; ++i) {
            const auto unknown = hex("d9 ef b6 7d 02 7a 7a 00");
            bytes.insert(bytes.end(), unknown.begin(), unknown.end());
        }
        const auto garbage = hex("47 45 54 20 2f");
        bytes.insert(bytes.end(), garbage.begin(), garbage.end());
        return bytes;
    }();
    // Lengths below fd take one byte; fd, fe and ff announce 2, 4 or 8 bytes, lowest first. The
    // caps are overrun by exactly one: 09 is 9 against 8, fd 01 02 is 0x0201 = 513 against 512, fe
    // 01 00 08 00 is 524289 against 512 KiB, and fe 01 00 01 00 is 65537 against 64 KiB. The
    // non-minimal case, fd 04 00, spends three bytes on a 4 that fits in one.
    const struct {
        const char* name;
        Bytes wire;
        const char* error;
    } cases[] = {
        {"garbage", hex("47 45 54 20 2f 20 48 54 54 50 2f 31 2e 31 0d 0a"), "Malformed packet"},
        {"command length above the cap", hex("d9 ef b6 7d fd 00 10 61 61"), "Malformed packet"},
        {"payload of 2^64-1", hex("d9 ef b6 7d 01 78 ff ff ff ff ff ff ff ff ff"), "Malformed packet"},
        // Each command's cap is checked before any of the payload is read.
        {"ping over its 8 bytes", hex("d9 ef b6 7d 04 70 69 6e 67 09"), "Malformed packet"},
        {"version over its 512 bytes", hex("d9 ef b6 7d 07 76 65 72 73 69 6f 6e fd 01 02"), "Malformed packet"},
        {"addr over its 512 KiB", hex("d9 ef b6 7d 04 61 64 64 72 fe 01 00 08 00"), "Malformed packet"},
        {"getaddr over the 64 KiB of a command without a cap",
         hex("d9 ef b6 7d 07 67 65 74 61 64 64 72 fe 01 00 01 00"), "Malformed packet"},
        {"unknown command over 64 KiB", hex("d9 ef b6 7d 01 78 fe 01 00 01 00"), "Malformed packet"},
        {"non-minimal length", hex("d9 ef b6 7d fd 04 00"), "IO error: other error"},
        {"command not UTF-8", hex("d9 ef b6 7d 02 ff fe 00"), "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a flood of unknown commands, then garbage", flood_then_garbage, "Malformed packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(log::Level::Warn);
        // A stopped channel cannot be used again, so each case gets its own pair and channel, and
        // its own capture keeps earlier errors out of the check.
        SocketPair pair(executor_->get_executor());
        auto channel = make_channel(pair.stream());
        auto stops = subscribe_stop(channel);
        channel->start(executor_);
        asio::write(pair.peer, asio::buffer(c.wire));
        EXPECT_EQ(receive(stops), Error(ErrorTag::ChannelStopped));
        EXPECT_TRUE(logged(capture, log::Level::Error, "net::channel::main_receive_loop()",
                           std::string("Read error on channel tcp://127.0.0.1:4444: ") + c.error));
    }
}

TEST_F(ChannelTest, PeerThatSendsHalfAPacketWaitsUntilStopped) {
    LogCapture capture(log::Level::Info);
    auto channel = channel_with_raw_peer();
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    // A 4 KiB payload announced, a few bytes of it sent.
    write_raw(hex("d9 ef b6 7d 01 78 fd 00 10 01 02 03"));
    // Only 3 of the 4096 announced bytes were sent, so the packet cannot complete; the stop has to
    // end the pending read.
    stop(channel);
    EXPECT_EQ(receive(pings).error(), Error(ErrorTag::ChannelStopped));
    EXPECT_TRUE(ends_the_receive_task(receive(pings).error().tag()));
    // A stop from our side is not a read error.
    EXPECT_TRUE(messages(capture, "net::channel::main_receive_loop()").empty());
}

TEST_F(ChannelTest, ConcurrentSendersEachArriveIntactAndInOrder) {
    constexpr int kTasks = 8;
    constexpr int kPackets = 60;
    auto sender = channel_with_raw_peer();
    // The receiver sits on the other end of the sender's own socket pair, so packets cross a real
    // connection between two channels.
    auto receiver = make_channel(pair_.peer_stream());
    // TextMessage is not among the base messages, so its dispatcher has to be added before the
    // subscription.
    run(receiver->get_message_subsystem().add_dispatch<testing::TextMessage>());
    auto versions = subscribe<testing::TextMessage>(receiver);
    receiver->start(executor_);
    sender->start(executor_);

    std::vector<system::TaskHandle> tasks;
    for (int t = 0; t < kTasks; ++t) {
        // The lambda captures nothing: ch and t are parameters, which the coroutine keeps in its
        // own frame. Captures would be lost with the lambda object at the end of this statement,
        // while the task runs on.
        tasks.push_back(system::TaskHandle::spawn(executor_->get_executor(), [](ChannelPtr ch, int t) -> asio::awaitable<void> {
            for (int i = 0; i < kPackets; ++i) {
                // Sizes on both sides of the single-write limit.
                std::string id = std::to_string(t) + ":" + std::to_string(i) + ":";
                // Body lengths run from 0 to one less than twice the limit; task 0 starts with an
                // empty body. The largest sum, 7 * 7919 + 59 * 104729 = 6234444, fits an int. The
                // fill letter names the task, 'a' for 0 to 'h' for 7, so bytes mixed in from
                // another task's packet would show.
                id.append(static_cast<std::size_t>((t * 7919 + i * 104729) % (2 * kCoalescedPayload)), 'a' + t);
                auto sent = co_await ch->send(testing::TextMessage(std::move(id)));
                EXPECT_TRUE(sent);
            }
        }(sender, t)));
    }
    // The next packet number expected from each task; a task not seen yet starts at 0.
    std::map<int, int> next;
    for (int n = 0; n < kTasks * kPackets; ++n) {
        auto version = receive(versions);
        ASSERT_TRUE(version);
        const std::string& id = (*version)->text;
        // A text of "3:17:ddd" splits into task 3, packet 17 and the body "ddd".
        const auto first = id.find(':');
        const auto second = id.find(':', first + 1);
        const int t = std::stoi(id.substr(0, first));
        const int i = std::stoi(id.substr(first + 1, second - first - 1));
        // Order is promised only within one task, since the tasks' packets may interleave freely.
        // A lost, repeated or swapped packet breaks the count.
        EXPECT_EQ(i, next[t]++);
        const std::string body = id.substr(second + 1);
        // The same formula as in the sending task; the two have to be changed together.
        EXPECT_EQ(body.size(), static_cast<std::size_t>((t * 7919 + i * 104729) % (2 * kCoalescedPayload)));
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [t](char c) { return c == 'a' + t; }));
    }
    // The tasks are awaited only after the messages are read: a send can wait on a full queue,
    // which may not drain while the receiver's subscription goes unread.
    for (auto& task : tasks) {
        run(task.wait());
    }
    stop(receiver);
    stop(sender);
}

}  // namespace
}  // namespace korvel::net
