#include "korvel/net/message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net_testing.hpp"

namespace korvel::net {
namespace {

using korvel_serial::deserialize;
using korvel_serial::serialize;
using testing::hex;

Url url(const char* text) { return *Url::parse(text); }

template <Message M>
void expect_round_trip(const M& value, const char* wire) {
    SCOPED_TRACE(std::string(M::name()) + ": " + wire);
    EXPECT_EQ(serialize(value), hex(wire));
    auto decoded = deserialize<M>(hex(wire));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, value);
}

template <Message M>
void expect_failure(const char* wire, const char* message) {
    SCOPED_TRACE(std::string(M::name()) + ": " + wire);
    auto decoded = deserialize<M>(hex(wire));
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
    EXPECT_EQ(deserialize<PongMessage>(hex("01 00 00 00 05 06 07 08")), PongMessage{1});
    EXPECT_EQ(deserialize<VerackMessage>(hex("00 ff")), VerackMessage{});
}

TEST(BaseMessages, ShortOrBrokenPayloadsFailWithTheDecodersText) {
    expect_failure<PingMessage>("01 02 03", "failed to fill whole buffer");
    expect_failure<PongMessage>("", "failed to fill whole buffer");
    expect_failure<VersionMessage>("02 c3 28", "Invalid UTF-8 for string");
    expect_failure<AddrsMessage>("fe 00 00 00 40", "failed to fill whole buffer");
    expect_failure<ExtAddrsMessage>("fd 01 00", "Non-minimal VarInt");
}

TEST(BaseMessages, AddressListWithATextThatIsNoUrlFails) {
    auto decoded = deserialize<AddrsMessage>(hex("02 09 74 63 70 3a 2f 2f 61 3a 31 03 61 62 63"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), IoErrorKind::Other);
}

}  // namespace
}  // namespace korvel::net
