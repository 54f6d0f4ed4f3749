/*
 * Fixes the byte layout of an event, the id hashed from it and the errors that malformed bytes
 * give. `sample` builds a known event, and the tests serialize it, compare or alter the bytes and
 * decode them again. The id is the RIPEMD-256 digest of the encoding, so a change of layout shows
 * in the id tests too.
 */
#include "veyd/chat/event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/serial/serial.hpp"
#include "veyd/chat/event_graph.hpp"

namespace veyd2 {
namespace {

using korvel_serial::Bytes;

Event sample(std::string nick = "alice", std::string text = "hi", std::string target = "#dev") {
    Event event;
    // The parent's 32 bytes all differ, as do the 8 of the timestamp, so bytes written in another
    // order would show.
    for (std::size_t i = 0; i < 32; ++i) {
        event.parent_hash.bytes[i] = static_cast<std::uint8_t>(i);
    }
    event.action = PrivMsgEvent{std::move(nick), std::move(text), std::move(target)};
    event.timestamp = 0x0102030405060708;
    return event;
}

korvel_serial::DecodeResult<Event> decode(const Bytes& bytes) {
    return korvel_serial::deserialize<Event>(bytes);
}

TEST(EventTest, EncodesParentTagTextsAndTimestampInOrder) {
    const Bytes bytes = korvel_serial::serialize(sample());
    Bytes expected;
    for (std::uint8_t i = 0; i < 32; ++i) expected.push_back(i);
    expected.push_back(0x00);  // PrivMsg
    for (std::string_view s : {"alice", "hi", "#dev"}) {
        // These lengths, 5, 2 and 4, each fit a prefix of one byte.
        expected.push_back(static_cast<std::uint8_t>(s.size()));
        expected.insert(expected.end(), s.begin(), s.end());
    }
    // Least significant byte first.
    for (std::uint8_t b : {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}) expected.push_back(b);
    EXPECT_EQ(bytes, expected);
}

TEST(EventTest, EmptyTextsEncodeToFortyFourBytes) {
    Bytes out;
    // 32 bytes of parent, 1 of tag, 3 empty texts with a length byte each and 8 of timestamp.
    EXPECT_EQ(korvel_serial::encode(out, sample("", "", "")), 44u);
    EXPECT_EQ(out.size(), 44u);
}

TEST(EventTest, EncodedSizeIsTheLengthOfTheEncoding) {
    // Text lengths on both sides of each longer length prefix.
    for (std::size_t length : {0u, 252u, 253u, 65'535u, 65'536u}) {
        SCOPED_TRACE(length);
        // The target is half as long as the text, so one event can mix prefix sizes: at 65'536 the
        // target's 32'768 still fits the three-byte form while the text needs a longer one.
        const Event event = sample("n", std::string(length, 'x'), std::string(length / 2, '#'));
        EXPECT_EQ(event.encoded_size(), korvel_serial::serialize(event).size());
    }
}

// A change to the genesis fields, the encoding or the hash would move this id, and with it the
// parent that the first events of a graph name.
TEST(EventTest, GenesisIdIsTheFixedVector) {
    EXPECT_EQ(EventGraph::genesis().hash().to_hex(),
              "420c417f8c16f37b3c027b0f0d713d2bd5c7e13372d2de2111c4530d8f85b249");
}

TEST(EventTest, IdIsRipemd256OfTheEncoding) {
    const Event event = sample();
    EXPECT_EQ(event.hash(), ripemd256(korvel_serial::serialize(event)));
    // The check above uses the same function on both sides; a fixed digest ties it to the actual
    // algorithm.
    EXPECT_EQ(ripemd256({}).to_hex(),
              "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d");
}

TEST(EventTest, EveryEncodedFieldChangesTheIdButConfirmationsDoNot) {
    const Event base = sample();
    const EventHash id = base.hash();
    std::vector<Event> changed(5, base);
    changed[0].parent_hash.bytes[31] ^= 1;
    changed[1].privmsg().nick += "x";
    changed[2].privmsg().text += "x";
    changed[3].privmsg().target += "x";
    changed[4].timestamp += 1;
    for (const Event& e : changed) {
        EXPECT_NE(e.hash(), id);
    }
    Event confirmed = base;
    // Not part of the encoding, so copies of an event with different confirmations remain the same
    // event.
    confirmed.read_confirms = 3;
    EXPECT_EQ(confirmed.hash(), id);
}

TEST(EventTest, DecodesWhatWasWrittenWithZeroConfirmationsAndIgnoresTrailingBytes) {
    Event event = sample();
    event.read_confirms = 2;
    Bytes bytes = korvel_serial::serialize(event);
    bytes.push_back(0xAA);
    bytes.push_back(0xBB);
    korvel_serial::Cursor in(bytes);
    auto decoded = korvel_serial::decode<Event>(in);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->read_confirms, 0);
    EXPECT_EQ(decoded->hash(), event.hash());
    // Decoding stops right after the timestamp and leaves the cursor there, so the caller can read
    // on.
    EXPECT_EQ(in.remaining(), 2u);
}

TEST(EventTest, LongTextTakesThreeByteLengthCoveredByTheId) {
    const Event event = sample("n", std::string(300, 'x'), "#t");
    const Bytes bytes = korvel_serial::serialize(event);
    // Parent, tag, then the nick's length byte and its one letter: the text's length starts at 35.
    // 300 is 0x012c, written as fd and then 2c 01, low byte first.
    const std::size_t text_at = 32 + 1 + 2;
    EXPECT_EQ(bytes[text_at], 0xfd);
    EXPECT_EQ(bytes[text_at + 1], 0x2c);
    EXPECT_EQ(bytes[text_at + 2], 0x01);
    EXPECT_EQ(event.hash(), ripemd256(bytes));
}

TEST(EventTest, DecodeFailures) {
    const Bytes good = korvel_serial::serialize(sample());
    Bytes bad_tag = good;
    bad_tag[32] = 1;  // a well-formed PrivMsgEvent still follows
    // 0xc3 opens a two-byte sequence, and 0x28 cannot continue one.
    Bytes bad_utf8 = korvel_serial::serialize(sample("\xc3\x28"));
    // The nick's length 5 written as fd 05 00 instead of 05.
    Bytes non_minimal(good.begin(), good.begin() + 33);
    // The copy so far holds the parent and the tag. The original length byte at index 33 is left
    // out, and the rest follows from 34.
    non_minimal.insert(non_minimal.end(), {0xfd, 0x05, 0x00});
    non_minimal.insert(non_minimal.end(), good.begin() + 34, good.end());

    struct Case {
        const char* name;
        Bytes bytes;
        korvel::IoErrorKind kind;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"31 bytes", Bytes(good.begin(), good.begin() + 31), korvel::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"no tag", Bytes(good.begin(), good.begin() + 32), korvel::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"inside timestamp", Bytes(good.begin(), good.end() - 1), korvel::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"tag 1", bad_tag, korvel::IoErrorKind::Other, "Bad type ID byte for Event"},
        {"bad utf-8", bad_utf8, korvel::IoErrorKind::Other, "Invalid UTF-8 for string"},
        {"non-minimal length", non_minimal, korvel::IoErrorKind::Other, "Non-minimal VarInt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.bytes);
        // These checks end the test when they fail, because the lines after them read the error
        // and its message, which would then not be there.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind(), c.kind);
        ASSERT_TRUE(decoded.error().message());
        EXPECT_EQ(*decoded.error().message(), c.message);
    }
}

TEST(EventTest, IrcLineCarriesFieldsUnchanged) {
    const PrivMsgEvent msg{"bob", ":hello\r\nQUIT", "#dev"};
    EXPECT_EQ(msg.to_string(), ":bob!anon@veyd PRIVMSG #dev ::hello\r\nQUIT\r\n");
}

}  // namespace
}  // namespace veyd2
