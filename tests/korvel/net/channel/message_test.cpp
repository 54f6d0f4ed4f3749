/*
 * Pins the wire form of the base message types, with payloads spelled as hex. Valid values go
 * through expect_round_trip, which checks encoding and decoding against the same bytes, and broken
 * payloads go through expect_failure, which checks the decoder's error text. Address lists get a
 * further check, expect_capped_list, on input built by packed_addrs, where the declared count and
 * the URLs present can differ.
 */
#include "korvel/net/channel/message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvel/net/constants.hpp"
#include "korvel/net/net_testing.hpp"

namespace korvel::net {
namespace {

using korvel_serial::deserialize;
using korvel_serial::serialize;
using testing::hex;

// The text must be a valid URL, since the parse result is dereferenced unchecked.
Url url(const char* text) { return *Url::parse(text); }

template <Message M>
void expect_round_trip(const M& value, const char* wire) {
    SCOPED_TRACE(std::string(M::name()) + ": " + wire);
    // Each direction is compared with the literal bytes, so an encoder and a decoder that share
    // the same mistake cannot agree their way past the test.
    EXPECT_EQ(serialize(value), hex(wire));
    auto decoded = deserialize<M>(hex(wire));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, value);
}

template <Message M>
void expect_failure(const char* wire, const char* message) {
    SCOPED_TRACE(std::string(M::name()) + ": " + wire);
    auto decoded = deserialize<M>(hex(wire));
    // Leaves the helper before error() is called on a result that holds a value.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), message);
}

TEST(BaseMessages, CarryTheirCommandNames) {
    EXPECT_EQ(VersionMessage::name(), "version");
    EXPECT_EQ(VerackMessage::name(), "verack");
    EXPECT_EQ(PingMessage::name(), "ping");
    EXPECT_EQ(PongMessage::name(), "pong");
    EXPECT_EQ(GetAddrsMessage::name(), "getaddr");
    EXPECT_EQ(AddrsMessage::name(), "addr");
    EXPECT_EQ(ExtAddrsMessage::name(), "extaddr");
}

TEST(BaseMessages, EncodeTheirFieldsInOrder) {
    expect_round_trip(VersionMessage{}, "00");
    expect_round_trip(VersionMessage{"ab"}, "02 61 62");
    expect_round_trip(VerackMessage{}, "00");
    expect_round_trip(VerackMessage{"0.4.0"}, "05 30 2e 34 2e 30");
    expect_round_trip(PingMessage{0x01020304}, "04 03 02 01");
    expect_round_trip(PongMessage{0xffffffff}, "ff ff ff ff");
    expect_round_trip(GetAddrsMessage{}, "");
    expect_round_trip(AddrsMessage{}, "00");
    expect_round_trip(AddrsMessage{{url("tcp://a:1")}}, "01 09 74 63 70 3a 2f 2f 61 3a 31");
    expect_round_trip(ExtAddrsMessage{{url("tcp://a:1"), url("tls://b:2")}},
                      "02 09 74 63 70 3a 2f 2f 61 3a 31 09 74 6c 73 3a 2f 2f 62 3a 32");
}

TEST(BaseMessages, IgnoreBytesAfterTheirFields) {
    EXPECT_EQ(deserialize<GetAddrsMessage>(hex("01 02 03")), GetAddrsMessage{});
    // The first four bytes give nonce 1 and the other four are left unread.
    EXPECT_EQ(deserialize<PongMessage>(hex("01 00 00 00 05 06 07 08")), PongMessage{1});
    EXPECT_EQ(deserialize<VerackMessage>(hex("00 ff")), VerackMessage{});
}

TEST(BaseMessages, ShortOrBrokenPayloadsFailWithTheDecodersText) {
    expect_failure<PingMessage>("01 02 03", "failed to fill whole buffer");
    expect_failure<PongMessage>("", "failed to fill whole buffer");
    // The length 2 is right, but c3 opens a two-byte sequence and 28 is no continuation byte.
    expect_failure<VersionMessage>("02 c3 28", "Invalid UTF-8 for string");
    // fe announces a four-byte count, here 0x40000000, with no URL behind it. The failure must be
    // the short read, not an attempt to make room for that many.
    expect_failure<AddrsMessage>("fe 00 00 00 40", "failed to fill whole buffer");
    // The three-byte form holds the value 1, which fits in a single byte, so the count itself is
    // refused.
    expect_failure<ExtAddrsMessage>("fd 01 00", "Non-minimal VarInt");
}

TEST(BaseMessages, AddressListWithATextThatIsNoUrlFails) {
    // Two entries: a valid nine-byte URL, then "abc". The good first entry does not rescue the
    // list.
    auto decoded = deserialize<AddrsMessage>(hex("02 09 74 63 70 3a 2f 2f 61 3a 31 03 61 62 63"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), IoErrorKind::Other);
}

// A packed payload: `count`, then `urls` of the shortest URL ("a:"), then `tail`.
korvel_serial::Bytes packed_addrs(std::uint64_t count, std::size_t urls, const char* tail = "") {
    auto payload = serialize(korvel_serial::VarInt{count});
    for (std::size_t i = 0; i < urls; ++i) {
        // Length 2, then 'a' and ':'. So packed_addrs(2, 1) gives 02 02 61 3a, a list that is one
        // entry short.
        payload.insert(payload.end(), {0x02, 0x61, 0x3a});
    }
    const auto rest = hex(tail);
    payload.insert(payload.end(), rest.begin(), rest.end());
    return payload;
}

// An address list costs memory by the kMaxAddrsPerMessage URLs it keeps, not
// by the count it declares nor by the number it carries; the URLs after the
// cap are still read, so a broken one fails the list as before.
template <class M>
void expect_capped_list(std::vector<Url> M::*field) {
    SCOPED_TRACE(std::string(M::name()));
    constexpr std::size_t kCarried = 20 * kMaxAddrsPerMessage;
    auto decoded = deserialize<M>(packed_addrs(kCarried, kCarried));
    ASSERT_TRUE(decoded) << decoded.error().display();
    const auto& kept = (*decoded).*field;
    EXPECT_EQ(kept.size(), kMaxAddrsPerMessage);
    // Room reserved by the input's length, then grown by doubling as URLs came.
    EXPECT_LT(kept.capacity(), 2 * kMaxAddrsPerMessage);
    EXPECT_EQ(kept.front(), url("a:"));

    // Far more URLs are present than are kept, yet the list fails: reading goes on to the declared
    // count and runs out of input.
    auto claimed = deserialize<M>(packed_addrs(0xffff'ffff, kCarried));
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().display(), "failed to fill whole buffer");

    // The count is raised by one so that "abc" is a declared entry well past the cap. Without that
    // it would be trailing bytes, which are ignored.
    auto broken = deserialize<M>(packed_addrs(kCarried + 1, kCarried, "03 61 62 63"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), IoErrorKind::Other);
}

TEST(BaseMessages, AddressListsKeepOnlyTheirFirstThousand) {
    expect_capped_list<AddrsMessage>(&AddrsMessage::addrs);
    expect_capped_list<ExtAddrsMessage>(&ExtAddrsMessage::ext_addrs);
}

}  // namespace
}  // namespace korvel::net
