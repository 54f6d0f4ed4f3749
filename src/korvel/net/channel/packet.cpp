/*
 * Lays out a packet's header, follows how much of a packet has been written so that its log
 * records appear in step, and turns received pieces into values or errors. The wire order is
 * magic, command length, command, payload length, payload. append_header writes that order and
 * SendRecords computes its marks from it, so the two must change together.
 */
#include "korvel/net/channel/packet.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/invariant.hpp"
#include "korvel/serial/varint.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::net::packet_detail {

namespace {

constexpr const char* kTarget = "net::message";

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

// Each mark is a running total built on earlier members, so those must be declared first. With a
// 4-byte magic, a 4-byte command, a 4-byte payload and one-byte lengths, the marks are 4, 9 and
// 14.
SendRecords::SendRecords(std::string_view command, std::size_t payload_size)
    : command_(command),
      payload_size_(payload_size),
      magic_end_(kPacketMagic.size()),
      command_end_(magic_end_ + korvel_serial::varint_form(command.size()).size + command.size()),
      payload_length_size_(korvel_serial::varint_form(payload_size).size),
      payload_end_(command_end_ + payload_length_size_ + payload_size) {}

// `written` counts from this packet's first byte. The steps are not exclusive, so one call can
// pass several: with marks 4, 9 and 14, record(9) after record(0) logs the magic and the command.
// True means the packet is fully recorded, which lets send_packets go on to the next.
bool SendRecords::record(std::size_t written) {
    if (recorded_ == 0) {
        KLOG_DEBUG(kTarget, "sending magic...");
        recorded_ = 1;
    }
    if (recorded_ == 1 && written >= magic_end_) {
        KLOG_DEBUG(kTarget, "sent magic...");
        recorded_ = 2;
    }
    if (recorded_ == 2 && written >= command_end_) {
        KLOG_DEBUG(kTarget, "sent command: {}", command_);
        recorded_ = 3;
    }
    if (recorded_ == 3 && written >= payload_end_) {
        KLOG_DEBUG(kTarget, "sent payload {} bytes", payload_size_);
        recorded_ = 4;
    }
    return recorded_ == 4;
}

void append_header(Bytes& out, std::string_view command, std::size_t payload_size) {
    append(out, kPacketMagic);
    append(out, korvel_serial::varint_form(command.size()).span());
    append(out, std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
    append(out, korvel_serial::varint_form(payload_size).span());
}

OutgoingFrame::OutgoingFrame(const Packet& packet) : records_(packet.command, packet.payload.size()) {
    const bool coalesce = packet.payload.size() <= kCoalescedPayload;
    head_.reserve(records_.header_size() + (coalesce ? packet.payload.size() : 0));
    append_header(head_, packet.command, packet.payload.size());
    if (coalesce) {
        append(head_, packet.payload);
    } else {
        // A larger payload is not copied: the tail is a view of the packet's bytes, so the packet
        // must outlive the frame.
        tail_ = std::as_bytes(std::span(packet.payload));
    }
}

void empty_command() { invariant_failure("assertion failed: !packet.command.is_empty()"); }

void log_reading_magic() { KLOG_DEBUG(kTarget, "reading magic..."); }

void log_read_magic(const std::array<std::uint8_t, 4>& magic) {
    KLOG_DEBUG(kTarget, "read magic [{}]", fmt::join(magic, ", "));
}

void log_read_command(const std::string& command) {
    KLOG_DEBUG(kTarget, "read command: {}", text::sanitize(command));
}

void log_read_payload(std::size_t length) { KLOG_DEBUG(kTarget, "read payload {} bytes", length); }

Result<std::string> command_text(Bytes bytes) {
    std::string command(bytes.begin(), bytes.end());
    // The text is copied before the check so that the error can carry the rejected command.
    if (auto bad = text::check_utf8(bytes)) {
        return fail(Error::utf8(std::move(command), *bad));
    }
    return command;
}

Result<std::uint64_t> varint_value(std::uint8_t tag, std::span<const std::uint8_t> tail) {
    auto value = korvel_serial::varint_from_tail(tag, tail);
    if (!value) {
        return fail(Error(value.error()));
    }
    return value->value;
}

std::size_t varint_tail(std::uint8_t tag) { return korvel_serial::varint_tail_size(tag); }

}  // namespace korvel::net::packet_detail
