#include "korvel/net/packet.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/log/log.hpp"
#include "korvel/net/invariant.hpp"
#include "korvel/serial/varint.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::net::packet_detail {

namespace {

constexpr const char* kTarget = "net::message";

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

OutgoingFrame::OutgoingFrame(const Packet& packet) : packet_(packet) {
    const auto command_length = korvel_serial::varint_form(packet.command.size());
    const auto payload_length = korvel_serial::varint_form(packet.payload.size());
    const bool coalesce = packet.payload.size() <= kCoalescedPayload;
    magic_end_ = kPacketMagic.size();
    command_end_ = magic_end_ + command_length.size + packet.command.size();
    payload_end_ = command_end_ + payload_length.size + packet.payload.size();

    head_.reserve(command_end_ + payload_length.size + (coalesce ? packet.payload.size() : 0));
    append(head_, kPacketMagic);
    append(head_, command_length.span());
    append(head_, std::span(reinterpret_cast<const std::uint8_t*>(packet.command.data()), packet.command.size()));
    append(head_, payload_length.span());
    if (coalesce) {
        append(head_, packet.payload);
    } else {
        tail_ = std::as_bytes(std::span(packet.payload));
    }
}

void OutgoingFrame::record_progress(std::size_t written) {
    if (recorded_ == 0 && written >= magic_end_) {
        KLOG_DEBUG(kTarget, "sent magic...");
        recorded_ = 1;
    }
    if (recorded_ == 1 && written >= command_end_) {
        KLOG_DEBUG(kTarget, "sent command: {}", packet_.command);
        recorded_ = 2;
    }
    if (recorded_ == 2 && written >= payload_end_) {
        KLOG_DEBUG(kTarget, "sent payload {} bytes", packet_.payload.size());
        recorded_ = 3;
    }
}

void empty_command() { invariant_failure("assertion failed: !packet.command.is_empty()"); }

void log_sending_magic() { KLOG_DEBUG(kTarget, "sending magic..."); }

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
