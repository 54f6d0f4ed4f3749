// What one peer's traffic may take from what the others share: its source's
// share of another channel's outgoing queue, and the node's budget for large
// payloads, which holds back only the channel that waits for it.
#include "korvel/net/channel/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "channel_fixture.hpp"
#include "korvel/net/channel/packet.hpp"

namespace korvel::net {
namespace {

using testing::BulkMessage;
using testing::ChannelTest;
using testing::hex;
using testing::SocketPair;
using testing::TextMessage;

using ChannelSharing = ChannelTest;

// A frame as the wire carries it.
Bytes frame(const Packet& packet) {
    Bytes out;
    packet_detail::append_header(out, packet.command, packet.payload.size());
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

Bytes bulk_frame(std::size_t size, std::uint8_t fill) {
    return frame(Packet(std::string(BulkMessage::name()), Bytes(size, fill)));
}

// Yields until `count` takers wait on the budget.
asio::awaitable<void> until_waiting(const system::ByteBudget& budget, std::size_t count) {
    while (budget.waiting() != count) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// Before the start nothing drains the queue. One source's flood stops at its
// share; a packet of another source still goes in, and the node's own go in
// past a share (only the whole queue bounds them); all reach the peer.
TEST_F(ChannelSharing, AFloodFromOneSourceFillsOnlyItsShareOfTheQueue) {
    ChannelOptions options;
    options.outgoing_packets = 8;
    options.outgoing_share_packets = 2;
    auto channel = make_channel(pair_.stream(), Settings{}, options);
    constexpr PacketSource kFlooder = 1001;
    constexpr PacketSource kHonest = 1002;
    const auto flood = encode_packet(TextMessage("flood"));
    std::size_t queued = 0;
    Result<> offered;
    while ((offered = channel->offer(flood, kFlooder))) {
        ++queued;
    }
    EXPECT_EQ(offered, fail(ErrorTag::ChannelTimeout));
    EXPECT_EQ(queued, options.outgoing_share_packets);
    EXPECT_TRUE(channel->offer(encode_packet(TextMessage("honest")), kHonest));
    const auto own = encode_packet(TextMessage("own"));
    for (std::size_t i = 0; i <= options.outgoing_share_packets; ++i) {
        EXPECT_TRUE(channel->offer(own, kLocalSource));
    }

    channel->start(executor_);
    auto peer = pair_.peer_stream();
    const auto texts = run([](TransportStream& peer) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        while (seen.size() < 6) {
            auto packet = co_await read_packet(peer);
            if (!packet) {
                break;
            }
            auto text = korvel_serial::deserialize<TextMessage>(packet->payload);
            seen.push_back(text ? text->text : "?");
        }
        co_return seen;
    }(*peer));
    EXPECT_EQ(texts, (std::vector<std::string>{"flood", "flood", "honest", "own", "own", "own"}));
    stop(channel);
}

// The budget fits one of the two 80 KiB payloads. The second waits until the
// first message is let go, and the pings behind it with it, while another
// channel on the same budget goes on. A part is held exactly as long as its
// message lives.
TEST_F(ChannelSharing, ALargePayloadWaitsForTheNodesBudgetAndHoldsBackOnlyItsChannel) {
    constexpr std::size_t kBulk = 80 * 1024;
    const auto budget = std::make_shared<const system::ByteBudget>(100 * 1024);
    ChannelOptions options;
    options.large_payloads = budget;
    auto channel = make_channel(pair_.stream(), Settings{}, options);
    run(channel->get_message_subsystem().add_dispatch<BulkMessage>());
    auto bulks = subscribe<BulkMessage>(channel);
    auto pings = subscribe<PingMessage>(channel);
    channel->start(executor_);
    SocketPair other_pair(executor_->get_executor());
    auto other = make_channel(other_pair.stream(), Settings{}, options);
    auto other_pings = subscribe<PingMessage>(other);
    other->start(executor_);

    Bytes wire = bulk_frame(kBulk, 1);
    const Bytes second = bulk_frame(kBulk, 2);
    const Bytes ping = hex("d9 ef b6 7d 04 70 69 6e 67 04 07 00 00 00");
    wire.insert(wire.end(), second.begin(), second.end());
    wire.insert(wire.end(), ping.begin(), ping.end());
    write_raw(wire);

    auto first = receive(bulks);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->kept, Bytes(kBulk, 1));
    run(until_waiting(*budget, 1));
    EXPECT_EQ(budget->held(), kBulk);
    asio::write(other_pair.peer, asio::buffer(hex("d9 ef b6 7d 04 70 69 6e 67 04 05 00 00 00")));
    EXPECT_EQ((*receive(other_pings))->nonce, 5u);

    first = fail(ErrorTag::ChannelStopped);
    auto next = receive(bulks);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)->kept, Bytes(kBulk, 2));
    EXPECT_EQ((*receive(pings))->nonce, 7u);
    EXPECT_EQ(budget->held(), kBulk);
    next = fail(ErrorTag::ChannelStopped);
    EXPECT_EQ(budget->held(), 0u);
    stop(channel);
    stop(other);
}

}  // namespace
}  // namespace korvel::net
