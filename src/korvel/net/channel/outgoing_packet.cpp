/*
 * Builds a packet's wire bytes once, header then payload, and joins several packets into one
 * contiguous run for a single write.
 */
#include "korvel/net/channel/outgoing_packet.hpp"

namespace korvel::net {

OutgoingPacket::OutgoingPacket(std::string_view command, const Bytes& payload)
    : command_(command), payload_size_(payload.size()) {
    if (command.empty()) {
        packet_detail::empty_command();
    }
    wire_.reserve(packet_detail::SendRecords(command, payload.size()).size());
    packet_detail::append_header(wire_, command, payload.size());
    wire_.insert(wire_.end(), payload.begin(), payload.end());
}

namespace packet_detail {

std::span<const std::byte> joined(std::span<const OutgoingPacketPtr> packets, Bytes& storage) {
    // The result points into the packet's own buffer here, so the packet must outlive it.
    if (packets.size() == 1) {
        return packets.front()->wire();
    }
    std::size_t total = 0;
    for (const auto& packet : packets) {
        total += packet->wire().size();
    }
    // `storage` must arrive empty, because all of it is returned, and must stay unchanged while
    // the returned span is in use.
    storage.reserve(total);
    for (const auto& packet : packets) {
        const auto wire = packet->wire();
        const auto* first = reinterpret_cast<const std::uint8_t*>(wire.data());
        storage.insert(storage.end(), first, first + wire.size());
    }
    return std::as_bytes(std::span(storage));
}

}  // namespace packet_detail
}  // namespace korvel::net
