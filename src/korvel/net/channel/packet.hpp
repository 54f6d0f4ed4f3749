// The wire form of one packet: magic d9 ef b6 7d, the command's VarInt length
// and bytes, the payload's VarInt length and bytes. Nothing else frames it.
//
// The stream halves are anything with the transport's read_some/write_some:
// a read that yields 0 bytes is the end of the stream, a write may take fewer
// bytes than offered. A half is used by one call at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/error/error.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/channel/payload_limits.hpp"
#include "korvel/serial/codec.hpp"

namespace korvel::net {

namespace asio = boost::asio;
using korvel_serial::Bytes;

// A constructor, not an aggregate: see message.hpp on g++ 12 and co_await.
struct Packet {
    Packet() = default;
    Packet(std::string c, Bytes p) : command(std::move(c)), payload(std::move(p)) {}
    std::string command;
    Bytes payload;
    bool operator==(const Packet&) const = default;
};

inline constexpr std::array<std::uint8_t, 4> kPacketMagic{0xd9, 0xef, 0xb6, 0x7d};

template <class S>
concept ByteSource = requires(S& s, std::span<std::byte> bytes) {
    { s.read_some(bytes) } -> std::same_as<asio::awaitable<Result<std::size_t>>>;
};

template <class S>
concept ByteSink = requires(S& s, std::span<const std::byte> bytes) {
    { s.write_some(bytes) } -> std::same_as<asio::awaitable<Result<std::size_t>>>;
};

namespace packet_detail {

// The debug records of one packet's write: "sending magic..." first, then
// each "sent" record once the bytes written so far complete its field.
class SendRecords {
public:
    SendRecords(std::string_view command, std::size_t payload_size);

    // Bytes of the packet before its payload.
    std::size_t header_size() const { return command_end_ + payload_length_size_; }
    std::size_t size() const { return payload_end_; }
    // Writes the records that the first `written` bytes of the packet call
    // for and that have not been written yet; true once all are.
    bool record(std::size_t written);

private:
    std::string_view command_;
    std::size_t payload_size_;
    std::size_t magic_end_;
    std::size_t command_end_;
    std::size_t payload_length_size_;
    std::size_t payload_end_;
    int recorded_ = 0;
};

// Magic, command and payload length: all of a packet that precedes its payload.
void append_header(Bytes& out, std::string_view command, std::size_t payload_size);

// The bytes of one packet ready for the stream: the frame header, with the
// payload in the same piece when it is small, so that most packets leave in
// one write without a second pass over large payloads.
class OutgoingFrame {
public:
    explicit OutgoingFrame(const Packet& packet);

    std::span<const std::byte> head() const { return std::as_bytes(std::span(head_)); }
    // Empty when the payload travels in the head.
    std::span<const std::byte> tail() const { return tail_; }
    void record_progress(std::size_t written) { records_.record(written); }

private:
    SendRecords records_;
    Bytes head_;
    std::span<const std::byte> tail_;
};

[[noreturn]] void empty_command();
void log_reading_magic();
void log_read_magic(const std::array<std::uint8_t, 4>& magic);
void log_read_command(const std::string& command);
void log_read_payload(std::size_t length);
// The command bytes as text, or Utf8Error.
Result<std::string> command_text(Bytes bytes);
// Combines a VarInt's tag byte with the value bytes that follow it.
Result<std::uint64_t> varint_value(std::uint8_t tag, std::span<const std::uint8_t> tail);
std::size_t varint_tail(std::uint8_t tag);

template <ByteSource S>
asio::awaitable<Result<void>> read_exact(S& source, std::span<std::byte> bytes) {
    if constexpr (requires { source.take_buffered(bytes); }) {
        if (source.take_buffered(bytes)) {
            co_return Result<void>{};
        }
    }
    while (!bytes.empty()) {
        auto n = co_await source.read_some(bytes);
        if (!n) {
            co_return fail(std::move(n.error()));
        }
        if (*n == 0) {
            co_return fail(Error::io(IoErrorKind::UnexpectedEof));
        }
        bytes = bytes.subspan(*n);
    }
    co_return Result<void>{};
}

template <ByteSource S>
asio::awaitable<Result<void>> read_exact(S& source, std::span<std::uint8_t> bytes) {
    co_return co_await read_exact(source, std::as_writable_bytes(bytes));
}

// The stream form of a VarInt: the tag byte, then exactly the value bytes it announces.
template <ByteSource S>
asio::awaitable<Result<std::uint64_t>> read_varint(S& source) {
    std::array<std::uint8_t, 9> bytes{};
    if (auto r = co_await read_exact(source, std::span(bytes).first(1)); !r) {
        co_return fail(std::move(r.error()));
    }
    const auto tail = std::span(bytes).subspan(1, varint_tail(bytes[0]));
    if (auto r = co_await read_exact(source, tail); !r) {
        co_return fail(std::move(r.error()));
    }
    co_return varint_value(bytes[0], tail);
}

// Reads and drops `length` bytes, a chunk at a time.
template <ByteSource S>
asio::awaitable<Result<void>> skip(S& source, std::uint64_t length) {
    Bytes scratch(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChannelReadBuffer)));
    while (length > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch.size()));
        if (auto r = co_await read_exact(source, std::span(scratch).first(chunk)); !r) {
            co_return fail(std::move(r.error()));
        }
        length -= chunk;
    }
    co_return Result<void>{};
}

// The buffer grows with the bytes that arrive, never straight to a size the
// peer merely declared.
template <ByteSource S>
asio::awaitable<Result<Bytes>> read_payload(S& source, std::uint64_t length) {
    Bytes payload;
    std::size_t filled = 0;
    while (filled < length) {
        const std::size_t target =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, std::max(filled * 2, kPayloadReadChunk)));
        payload.resize(target);
        if (auto r = co_await read_exact(source, std::span(payload).subspan(filled)); !r) {
            co_return fail(std::move(r.error()));
        }
        filled = target;
    }
    co_return payload;
}

// Writes all the bytes, calling `wrote(n)` after each write that took n of
// them. A stream that takes nothing fails as WriteZero.
template <ByteSink S, class Wrote>
asio::awaitable<Result<void>> write_all(S& sink, std::span<const std::byte> bytes, const Wrote& wrote) {
    while (!bytes.empty()) {
        auto n = co_await sink.write_some(bytes);
        if (!n) {
            co_return fail(std::move(n.error()));
        }
        if (*n == 0) {
            co_return fail(Error::io(IoErrorKind::WriteZero));
        }
        wrote(*n);
        bytes = bytes.subspan(*n);
    }
    co_return Result<void>{};
}

template <ByteSink S>
asio::awaitable<Result<void>> write_piece(S& sink, std::span<const std::byte> bytes, OutgoingFrame& frame,
                                          std::size_t& written) {
    const auto wrote = [&](std::size_t n) {
        written += n;
        frame.record_progress(written);
    };
    co_return co_await write_all(sink, bytes, wrote);
}

}  // namespace packet_detail

// Writes one packet. A failure of the stream is its Io error; the bytes
// written before it stay written, and the stream is no use for packets after.
// An empty command is a programming error and aborts.
template <ByteSink S>
asio::awaitable<Result<void>> send_packet(S& sink, Packet packet) {
    if (packet.command.empty()) {
        packet_detail::empty_command();
    }
    packet_detail::OutgoingFrame frame(packet);
    frame.record_progress(0);
    std::size_t written = 0;
    if (auto r = co_await packet_detail::write_piece(sink, frame.head(), frame, written); !r) {
        co_return r;
    }
    co_return co_await packet_detail::write_piece(sink, frame.tail(), frame, written);
}

// What precedes a packet's payload, checked against the command's cap: the
// declared payload length and how much of it is kept.
struct PacketHead {
    PacketHead() = default;
    PacketHead(std::string c, std::uint64_t l, std::uint64_t k) : command(std::move(c)), length(l), kept(k) {}
    std::string command;
    std::uint64_t length = 0;
    std::uint64_t kept = 0;
};

// Reads a packet up to its payload. A bad magic or a declared length above
// the command's cap (`limits`) is MalformedPacket, a command that is not
// UTF-8 is Utf8Error, a stream that ends inside the packet is Io
// UnexpectedEof. Nothing is read past a failing field.
template <ByteSource S>
asio::awaitable<Result<PacketHead>> read_packet_head(S& source, PayloadLimitsLookup limits = payload_limits) {
    packet_detail::log_reading_magic();
    std::array<std::uint8_t, 4> magic{};
    if (auto r = co_await packet_detail::read_exact(source, std::span(magic)); !r) {
        co_return fail(std::move(r.error()));
    }
    packet_detail::log_read_magic(magic);
    if (magic != kPacketMagic) {
        co_return fail(ErrorTag::MalformedPacket);
    }

    auto command_length = co_await packet_detail::read_varint(source);
    if (!command_length) {
        co_return fail(std::move(command_length.error()));
    }
    if (*command_length > kMaxCommandLength) {
        co_return fail(ErrorTag::MalformedPacket);
    }
    Bytes command_bytes(static_cast<std::size_t>(*command_length));
    if (auto r = co_await packet_detail::read_exact(source, std::span(command_bytes)); !r) {
        co_return fail(std::move(r.error()));
    }
    auto command = packet_detail::command_text(std::move(command_bytes));
    if (!command) {
        co_return fail(std::move(command.error()));
    }
    packet_detail::log_read_command(*command);

    auto payload_length = co_await packet_detail::read_varint(source);
    if (!payload_length) {
        co_return fail(std::move(payload_length.error()));
    }
    const PayloadLimits cap = limits(*command);
    if (*payload_length > kMaxPayloadLength || *payload_length > cap.max) {
        co_return fail(ErrorTag::MalformedPacket);
    }
    co_return PacketHead(std::move(*command), *payload_length, std::min(*payload_length, cap.kept));
}

// Reads the payload that `head` announces. Of a payload longer than the
// command's kept prefix, the rest is read and dropped: the packet holds the
// prefix only.
template <ByteSource S>
asio::awaitable<Result<Packet>> read_packet_payload(S& source, PacketHead head) {
    auto payload = co_await packet_detail::read_payload(source, head.kept);
    if (!payload) {
        co_return fail(std::move(payload.error()));
    }
    if (auto r = co_await packet_detail::skip(source, head.length - head.kept); !r) {
        co_return fail(std::move(r.error()));
    }
    packet_detail::log_read_payload(head.length);
    co_return Packet(std::move(head.command), std::move(*payload));
}

// Reads the next packet: its head, then its payload, failing as they do.
template <ByteSource S>
asio::awaitable<Result<Packet>> read_packet(S& source, PayloadLimitsLookup limits = payload_limits) {
    auto head = co_await read_packet_head(source, limits);
    if (!head) {
        co_return fail(std::move(head.error()));
    }
    co_return co_await read_packet_payload(source, std::move(*head));
}

}  // namespace korvel::net
