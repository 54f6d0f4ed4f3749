/*
 * Checks packet framing in both directions over in-memory streams: magic, command length and
 * command, payload length and payload. The fixture's written and read run send_packet and
 * read_packet to completion, so tests can compare whole byte strings, and many repeat with a tiny
 * chunk size to force partial reads and writes. How many bytes a source has given up serves as
 * evidence of where reading stopped. Other tests cover per-command payload limits, batches,
 * buffered reading and the log lines of each step.
 */
#include "korvel/net/channel/packet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/channel/outgoing_packet.hpp"
#include "korvel/net/channel/payload_limits.hpp"
#include "korvel/net/channel/read_buffer.hpp"
#include "korvel/serial/varint.hpp"
#include "korvel/text/text.hpp"
#include "korvel/net/net_testing.hpp"

namespace korvel::net {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Packet's own namespace,
// outside the unnamed one. It prints the payload's size only, to keep failures on large payloads
// readable.
void PrintTo(const Packet& p, std::ostream* out) {
    *out << "Packet{" << text::quoted(p.command) << ", " << p.payload.size() << " bytes}";
}

namespace {

using testing::hex;
using testing::messages;
using veyd_test::LogCapture;
using testing::MemorySink;
using testing::MemorySource;
using testing::run;

class PacketFraming : public ::testing::Test {
protected:
    // chunk is the most the sink takes in one write; the default sets no practical limit.
    static Bytes written(Packet packet, std::size_t chunk = SIZE_MAX) {
        MemorySink sink(chunk);
        auto status = run([&]() -> asio::awaitable<Result<void>> {
            co_return co_await send_packet(sink, std::move(packet));
        }());
        EXPECT_TRUE(status && *status) << (status && !*status ? status->error().debug() : "not run");
        return sink.bytes();
    }

    // The source is taken by reference and keeps its position, so repeated calls read consecutive
    // packets.
    static Result<Packet> read(MemorySource& source, PayloadLimitsLookup limits = payload_limits) {
        auto packet = run([&]() -> asio::awaitable<Result<Packet>> {
            co_return co_await read_packet(source, limits);
        }());
        EXPECT_TRUE(packet);
        // The Custom error stands in when the coroutine gave no result at all, which the check
        // above has already reported.
        return packet ? *packet : fail(ErrorTag::Custom);
    }
};

Bytes repeated(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Values step by 7 and wrap at 256: 0, 7, 14, up to 252, then 3. The pattern repeats only
        // every 256 bytes, so lost or shifted pieces show up.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(PacketFraming, WritesAndReadsTheGoldenPackets) {
    // In the first case, d9 ef b6 7d is the magic, 04 the command length, then "ping", 04 the
    // payload length, then the payload. 253 is the first length that needs the fd form. The last
    // header spells its length as 0x4001, so it matches only while kCoalescedPayload is 0x4000.
    const struct {
        Packet packet;
        Bytes wire;
    } cases[] = {
        {{"ping", hex("04 03 02 01")}, hex("d9 ef b6 7d 04 70 69 6e 67 04 04 03 02 01")},
        {{"version", hex("00")}, hex("d9 ef b6 7d 07 76 65 72 73 69 6f 6e 01 00")},
        {{"getaddr", {}}, hex("d9 ef b6 7d 07 67 65 74 61 64 64 72 00")},
        {{"x", repeated(253)}, concat(hex("d9 ef b6 7d 01 78 fd fd 00"), repeated(253))},
        // Larger than one coalesced write: the payload goes in a second piece.
        {{"x", repeated(kCoalescedPayload + 1)},
         concat(hex("d9 ef b6 7d 01 78 fd 01 40"), repeated(kCoalescedPayload + 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet.command + " " + std::to_string(c.packet.payload.size()));
        EXPECT_EQ(written(c.packet), c.wire);
        // A stream that takes or gives a few bytes at a time changes nothing.
        EXPECT_EQ(written(c.packet, 3), c.wire);
        for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
            MemorySource source(c.wire, chunk);
            EXPECT_EQ(read(source), c.packet);
            // Neither short of the packet's end nor beyond it, so a packet that follows would
            // start in the right place.
            EXPECT_EQ(source.consumed(), c.wire.size());
        }
    }
}

TEST_F(PacketFraming, ReadRefusesBadFramesAndReadsNothingPastTheFault) {
    // One byte too long. The header in the table writes this length as fd 00 01, which is 256, so
    // it is tied to a limit of 255.
    const Bytes long_command(kMaxCommandLength + 1, 'a');
    const struct {
        const char* name;
        Bytes wire;
        Error error;
        // Bytes taken when the error is returned. For the command over the cap this is 7, four of
        // magic and three of length, so none of the command was read. For the payload of 2^64-1 it
        // is 4 + 1 + 1 + 9 = 15.
        std::size_t consumed;
    } cases[] = {
        {"magic in the other byte order", hex("7d b6 ef d9 04 70 69 6e 67 00"), ErrorTag::MalformedPacket, 4},
        {"close inside the magic", hex("d9 ef"), Error::io(IoErrorKind::UnexpectedEof), 2},
        {"nothing at all", {}, Error::io(IoErrorKind::UnexpectedEof), 0},
        {"non-minimal command length", hex("d9 ef b6 7d fd 04 00 70 69 6e 67"), Error::io(IoErrorKind::Other), 7},
        {"command not UTF-8", hex("d9 ef b6 7d 02 ff fe 00"),
         Error::utf8("\xff\xfe", text::Utf8Error{0, 1}), 7},
        {"close inside the command", hex("d9 ef b6 7d 04 70 69"), Error::io(IoErrorKind::UnexpectedEof), 7},
        {"close inside the payload", hex("d9 ef b6 7d 01 78 04 01 02"), Error::io(IoErrorKind::UnexpectedEof), 9},
        {"command over the cap", concat(hex("d9 ef b6 7d fd 00 01"), long_command), ErrorTag::MalformedPacket, 7},
        {"payload of 2^64-1", hex("d9 ef b6 7d 01 78 ff ff ff ff ff ff ff ff ff 00"), ErrorTag::MalformedPacket, 15},
        {"payload over the cap", hex("d9 ef b6 7d 01 78 fe 01 00 00 02"), ErrorTag::MalformedPacket, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.wire);
        auto packet = read(source);
        ASSERT_FALSE(packet);
        EXPECT_EQ(packet.error(), c.error) << packet.error().debug();
        EXPECT_EQ(source.consumed(), c.consumed);
    }
}

TEST_F(PacketFraming, ReadAcceptsTheEmptyCommandAndTheLongestAllowed) {
    // Written in the table as fd ff 00, or 255: the last length accepted, one below the refused
    // case.
    const Bytes longest(kMaxCommandLength, 'a');
    const struct {
        Bytes wire;
        Packet packet;
    } cases[] = {
        {hex("d9 ef b6 7d 00 00"), {"", {}}},
        {concat(concat(hex("d9 ef b6 7d fd ff 00"), longest), hex("00")), {std::string(longest.begin(), longest.end()), {}}},
    };
    for (const auto& c : cases) {
        MemorySource source(c.wire);
        EXPECT_EQ(read(source), c.packet);
    }
}

// The tests' command "x" may carry the largest payload, of which the first
// 16 bytes are kept; every other command has its own limits.
PayloadLimits large_x(std::string_view command) {
    return command == "x" ? PayloadLimits{kMaxPayloadLength, 16} : payload_limits(command);
}

TEST_F(PacketFraming, DeclaredPayloadGrowsOnlyWithTheBytesThatArrive) {
    // 32 MiB announced, ten bytes sent, then the peer goes.
    MemorySource source(concat(hex("d9 ef b6 7d 01 78 fe 00 00 00 02"), repeated(10)));
    // Raises the limits for this read. Under the default ones "x" may carry 64 KiB, and the packet
    // would be refused before any payload was read.
    auto packet = read(source, [](std::string_view) { return PayloadLimits{kMaxPayloadLength, kMaxPayloadLength}; });
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error(), Error::io(IoErrorKind::UnexpectedEof));
    // Looks at the largest single read asked for, which must follow the chunk size and not the
    // announced 32 MiB.
    EXPECT_LE(source.largest_request(), kPayloadReadChunk);
}

// The cap of the command is applied to the declared length, before any of
// the payload is read; a command that no message type names gets 64 KiB.
TEST_F(PacketFraming, EachCommandIsHeldToItsCapBeforeItsPayloadIsRead) {
    const struct {
        std::string command;
        std::size_t cap;
    } cases[] = {
        {"ping", 8}, {"pong", 8}, {"version", 512}, {"verack", 512}, {"addr", 512 * 1024},
        {"extaddr", 512 * 1024}, {"getaddr", 64 * 1024}, {"zz", 64 * 1024}, {"", 64 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Bytes header = hex("d9 ef b6 7d");
        // One byte is a complete length here because the commands in the table are far shorter
        // than 253 bytes.
        header.push_back(static_cast<std::uint8_t>(c.command.size()));
        header.insert(header.end(), c.command.begin(), c.command.end());
        // Both sides of the limit: a payload of exactly the cap is read in full, one byte more is
        // refused.
        for (const std::size_t length : {c.cap, c.cap + 1}) {
            Bytes head = header;
            const auto length_form = korvel_serial::varint_form(length);
            head.insert(head.end(), length_form.span().begin(), length_form.span().end());
            // The payload is supplied even when it should be refused, so the consumed count can
            // tell a refusal by declared length from a refusal after reading.
            MemorySource source(concat(head, repeated(length)));
            auto packet = read(source);
            if (length == c.cap) {
                ASSERT_TRUE(packet);
                EXPECT_EQ(packet->payload.size(), length);
            } else {
                EXPECT_EQ(packet, Result<Packet>(fail(ErrorTag::MalformedPacket)));
                // For "ping" with length 9 this is 4 + 1 + 4 + 1 = 10 bytes, the header alone.
                EXPECT_EQ(source.consumed(), head.size());
            }
        }
    }
}

TEST_F(PacketFraming, APayloadBeyondItsKeptPrefixIsReadAndDropped) {
    LogCapture capture(log::Level::Debug);
    // 102400 bytes, or 0x19000, which the header below writes as fe 00 90 01 00.
    const Bytes payload = repeated(100 * 1024);
    const Bytes wire =
        concat(concat(hex("d9 ef b6 7d 01 78 fe 00 90 01 00"), payload), written({"ping", hex("04 03 02 01")}));
    for (std::size_t chunk : {SIZE_MAX, std::size_t{7}}) {
        MemorySource source(wire, chunk);
        EXPECT_EQ(read(source, large_x), (Packet{"x", Bytes(payload.begin(), payload.begin() + 16)}));
        // Succeeds only if the 102384 bytes that were not kept have been taken off the stream;
        // otherwise this read would start inside the first payload.
        EXPECT_EQ(read(source, large_x), (Packet{"ping", hex("04 03 02 01")}));
        EXPECT_EQ(source.consumed(), wire.size());
    }
    const auto lines = messages(capture, "net::message");
    // The log gives the full length received, not the 16 bytes kept. A search is used because
    // building the wire and the other reads log to the same capture.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "read payload 102400 bytes"), lines.end());
}

TEST_F(PacketFraming, ABatchOfPacketsGoesOutBackToBackWithEachPacketsRecords) {
    const std::vector<OutgoingPacketPtr> batch{encode_packet(PingMessage(0x01020304)),
                                               encode_packet(GetAddrsMessage())};
    const Bytes expected = concat(hex("d9 ef b6 7d 04 70 69 6e 67 04 04 03 02 01"),
                                  hex("d9 ef b6 7d 07 67 65 74 61 64 64 72 00"));
    for (std::size_t chunk : {SIZE_MAX, std::size_t{3}}) {
        // Made anew for each chunk size, so the expected lines cover one send.
        LogCapture capture(log::Level::Debug);
        MemorySink sink(chunk);
        auto status = run([&]() -> asio::awaitable<Result<void>> {
            co_return co_await send_packets(sink, std::span<const OutgoingPacketPtr>(batch));
        }());
        ASSERT_TRUE(status && *status);
        EXPECT_EQ(sink.bytes(), expected);
        // The packets are 14 and 13 bytes. An unlimited sink gets all 27 in one write; one that
        // takes 3 at a time needs (27 + 2) / 3 = 9.
        EXPECT_EQ(sink.writes(), chunk == SIZE_MAX ? 1u : (expected.size() + 2) / 3);
        EXPECT_EQ(messages(capture, "net::message"),
                  (std::vector<std::string>{"sending magic...", "sent magic...", "sent command: ping",
                                            "sent payload 4 bytes", "sending magic...", "sent magic...",
                                            "sent command: getaddr", "sent payload 0 bytes"}));
    }
}

TEST_F(PacketFraming, LogsEachStepOfAWriteAndARead) {
    LogCapture capture(log::Level::Debug);
    // Runs under the capture too, so the sending lines come before the reading ones in the
    // expected list.
    const Bytes wire = written({"ping", hex("04 03 02 01")});
    MemorySource source(wire);
    read(source);
    // The magic is logged in decimal: d9 is 217, ef 239, b6 182 and 7d 125.
    EXPECT_EQ(messages(capture, "net::message"),
              (std::vector<std::string>{"sending magic...", "sent magic...", "sent command: ping",
                                        "sent payload 4 bytes", "reading magic...", "read magic [217, 239, 182, 125]",
                                        "read command: ping", "read payload 4 bytes"}));
}

TEST_F(PacketFraming, PeerCommandReachesTheLogEscaped) {
    LogCapture capture(log::Level::Debug);
    MemorySource source(hex("d9 ef b6 7d 03 61 0a 62 00"));
    // The packet keeps the raw newline; escaping applies to the log line alone, so a peer's
    // command cannot break it in two.
    EXPECT_EQ(read(source), (Packet{"a\nb", {}}));
    const auto lines = messages(capture, "net::message");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "read command: a\\u{a}b");
}

TEST_F(PacketFraming, WriteFailureIsTheStreamsErrorAndLogsOnlyWhatWentOut) {
    const struct {
        const char* name;
        // How many bytes the sink accepts before it fails. 2 falls inside the four-byte magic; 5
        // covers the magic and the command length, so the magic counts as sent but the command
        // does not.
        std::size_t fail_at;
        // With no error given, the sink reports a write of zero bytes, which must come back as
        // WriteZero rather than be retried forever.
        std::optional<Error> failure;
        Error expected;
        std::vector<std::string> lines;
    } cases[] = {
        {"refused inside the magic", 2, Error::io(IoErrorKind::BrokenPipe), Error::io(IoErrorKind::BrokenPipe),
         {"sending magic..."}},
        {"write of zero bytes after the magic", 5, std::nullopt, Error::io(IoErrorKind::WriteZero),
         {"sending magic...", "sent magic..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(log::Level::Debug);
        MemorySink sink(SIZE_MAX, c.fail_at, c.failure);
        // A named packet: g++ 12 frees a braced temporary passed to a coroutine twice.
        Packet packet{"ping", hex("04 03 02 01")};
        auto status = run([&]() -> asio::awaitable<Result<void>> {
            co_return co_await send_packet(sink, std::move(packet));
        }());
        ASSERT_TRUE(status);
        ASSERT_FALSE(*status);
        EXPECT_EQ(status->error(), c.expected);
        EXPECT_EQ(sink.bytes().size(), c.fail_at);
        EXPECT_EQ(messages(capture, "net::message"), c.lines);
    }
}

TEST_F(PacketFraming, ReadBufferServesConsecutivePacketsOfEverySize) {
    // The mix matters against the 1024-byte buffer: "big" is three times its size, "getaddr" has
    // no payload, and the small ones can share one fill.
    const std::vector<Packet> packets{
        {"ping", hex("01 00 00 00")}, {"big", repeated(3 * 1024)}, {"getaddr", {}}, {"x", repeated(100)}};
    Bytes wire;
    for (const auto& p : packets) {
        wire = concat(wire, written(p));
    }
    for (std::size_t chunk : {SIZE_MAX, std::size_t{5}}) {
        ReadBuffer<MemorySource> buffered(MemorySource(wire, chunk), 1024);
        auto got = run([&]() -> asio::awaitable<std::vector<Packet>> {
            std::vector<Packet> out;
            for (;;) {
                auto p = co_await read_packet(buffered);
                if (!p) {
                    // The way out of the loop: with the wire used up, the next read fails at the
                    // magic. Another error here would mean that a packet was misread.
                    EXPECT_EQ(p.error(), Error::io(IoErrorKind::UnexpectedEof));
                    co_return out;
                }
                out.push_back(std::move(*p));
            }
        }());
        EXPECT_EQ(got, packets);
    }
}

}  // namespace
}  // namespace korvel::net
