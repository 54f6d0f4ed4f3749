// A packet in its wire form, encoded once and shared by every channel it is
// queued on (a broadcast), the source it is charged to in those queues, and
// the write of several such packets as one piece.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/channel/packet.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/system/queue.hpp"

namespace korvel::net {

// Whom a packet is charged to in a channel's outgoing queue, where each peer's
// source may take only a share: the channel whose message caused it (a relay,
// an announcement, an answer), or the node itself for its own messages, which
// only the whole queue bounds (its IRC clients are held back by their own
// delivery window, and a share would drop the node's own events towards a
// peer that is slow for a moment).
using PacketSource = system::QueueShare;
inline constexpr PacketSource kLocalSource = 0;

class OutgoingPacket {
public:
    // `command` is a message type's static name.
    OutgoingPacket(std::string_view command, const Bytes& payload);

    std::string_view command() const { return command_; }
    std::size_t payload_size() const { return payload_size_; }
    std::span<const std::byte> wire() const { return std::as_bytes(std::span(wire_)); }

private:
    std::string_view command_;
    std::size_t payload_size_;
    Bytes wire_;
};

using OutgoingPacketPtr = std::shared_ptr<const OutgoingPacket>;

template <Message M>
OutgoingPacketPtr encode_packet(const M& message) {
    return std::make_shared<const OutgoingPacket>(M::name(), korvel_serial::serialize(message));
}

namespace packet_detail {
// The packets' bytes back to back; one packet's are used as they are.
std::span<const std::byte> joined(std::span<const OutgoingPacketPtr> packets, Bytes& storage);
}  // namespace packet_detail

// Writes the packets back to back, in as few writes as the stream allows,
// with each packet's records as its fields go out; `progress`, when given,
// is called after each write that took bytes. A failure of the stream is its
// Io error; the stream is no use for packets after it.
template <ByteSink S>
asio::awaitable<Result<void>> send_packets(S& sink, std::span<const OutgoingPacketPtr> packets,
                                           const std::function<void()>* progress = nullptr) {
    std::vector<packet_detail::SendRecords> records;
    std::vector<std::size_t> starts;
    std::size_t total = 0;
    for (const auto& packet : packets) {
        records.emplace_back(packet->command(), packet->payload_size());
        starts.push_back(total);
        total += packet->wire().size();
    }
    std::size_t written = 0;
    std::size_t next = 0;
    const auto record = [&] {
        while (next < records.size() && records[next].record(written - starts[next])) {
            ++next;
        }
    };
    Bytes storage;
    auto bytes = packet_detail::joined(packets, storage);
    record();
    const auto wrote = [&](std::size_t n) {
        written += n;
        record();
        if (progress != nullptr) {
            (*progress)();
        }
    };
    co_return co_await packet_detail::write_all(sink, bytes, wrote);
}

}  // namespace korvel::net
