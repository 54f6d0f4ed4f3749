/*
 * Pins the byte layout of the protocol's list messages and the limits put on their payloads.
 * Expected payloads are put together by hand from small id and byte helpers, then compared with
 * what the serializer writes or fed to the decoder. Each list is a variable-length count followed
 * by fixed-size entries, 40 bytes for an inventory item and 32 for an event hash, and most sizes
 * here follow from that. The later tests cover lists past the leaf cap, the caps registered per
 * command, and malformed counts or truncated entries.
 */
#include "veyd/sync/protocol_event_messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/net/channel/payload_limits.hpp"
#include "korvel/serial/serial.hpp"
#include "veyd/constants.hpp"
#include "veyd/chat/event.hpp"

namespace veyd2 {
namespace {

using korvel::IoErrorKind;
using korvel_serial::Bytes;

// Fills the id with consecutive values, so a shifted or reversed hash would not compare equal:
// id_of(0x20) is 0x20, 0x21 and so on up to 0x3f. The cast wraps past 255.
EventHash id_of(std::uint8_t first) {
    EventHash id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

// The id as it stands on the wire: its 32 bytes in order, with no length prefix.
Bytes id_bytes(std::uint8_t first) {
    const EventHash id = id_of(first);
    return Bytes(id.bytes.begin(), id.bytes.end());
}

Bytes concat(std::vector<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(ProtocolEventMessagesTest, CommandNames) {
    EXPECT_EQ(Event::name(), "event");
    EXPECT_EQ(Inv::name(), "inv");
    EXPECT_EQ(GetData::name(), "getdata");
    EXPECT_EQ(SyncEvent::name(), "syncevent");
}

TEST(ProtocolEventMessagesTest, EncodingVectors) {
    // One count byte, then the inventory id in little-endian order, so 0x0102030405060708 starts
    // with 0x08, then the hash: 1 + 8 + 32 = 41 bytes.
    const Bytes one_inv = concat({{0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, id_bytes(0x20)});
    EXPECT_EQ(korvel_serial::serialize(Inv({InvItem(0x0102030405060708, id_of(0x20))})), one_inv);
    EXPECT_EQ(one_inv.size(), 41u);

    const Bytes one_leaf = concat({{0x01}, id_bytes(0x40)});
    EXPECT_EQ(korvel_serial::serialize(SyncEvent({id_of(0x40)})), one_leaf);
    EXPECT_EQ(one_leaf.size(), 33u);

    EXPECT_EQ(korvel_serial::serialize(GetData({id_of(1), id_of(2)})), concat({{0x02}, id_bytes(1), id_bytes(2)}));
    // An empty list is still one byte, the zero count; a payload of no bytes at all fails to
    // decode, as the "empty inv" case below shows.
    EXPECT_EQ(korvel_serial::serialize(GetData()), Bytes{0x00});
    EXPECT_EQ(korvel_serial::serialize(Inv()), Bytes{0x00});
}

// 253 is the smallest count that no longer fits in a single byte: it is written as the marker 0xfd
// and two little-endian bytes, here 0xfd 0x00. The leaf list then takes 3 + 253 * 32 = 8099 bytes.
TEST(ProtocolEventMessagesTest, CountsFrom253TakeTheLongerVarInt) {
    const std::vector<EventHash> ids(253, id_of(9));
    Bytes out;
    EXPECT_EQ(korvel_serial::encode(out, SyncEvent(ids)), 3u + 253u * 32u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xfd, 0xfd, 0x00}));
    EXPECT_EQ(korvel_serial::deserialize<SyncEvent>(out)->leaves, ids);

    const std::vector<InvItem> items(253, InvItem(7, id_of(3)));
    Bytes inv;
    EXPECT_EQ(korvel_serial::encode(inv, Inv(items)), 3u + 253u * 40u);
    EXPECT_EQ(korvel_serial::deserialize<Inv>(inv)->items, items);
}

TEST(ProtocolEventMessagesTest, InvDecodesWhatItsCountNeedsAndLeavesTheRest) {
    const Bytes two_items = concat({{0x02}, Bytes(8, 0x11), id_bytes(1), Bytes(8, 0x22), id_bytes(2)});
    ASSERT_EQ(two_items.size(), 81u);
    const std::vector<InvItem> expected{InvItem(0x1111111111111111, id_of(1)),
                                        InvItem(0x2222222222222222, id_of(2))};

    EXPECT_EQ(korvel_serial::deserialize<Inv>(two_items)->items, expected);
    // Bytes after the last counted item are ignored, not treated as an error.
    Bytes trailing = two_items;
    trailing.push_back(0xff);
    EXPECT_EQ(korvel_serial::deserialize<Inv>(trailing)->items, expected);

    // With the last hash one byte short the whole decode fails; the complete first item is not
    // returned on its own.
    const Bytes short_by_one(two_items.begin(), two_items.end() - 1);
    auto failed = korvel_serial::deserialize<Inv>(short_by_one);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(failed.error().display(), "failed to fill whole buffer");
}

// A channel keeps only the prefix of a "syncevent" payload that the first
// MAX_SYNC_LEAVES leaves take; the decoder reads those and no more.
TEST(ProtocolEventMessagesTest, SyncEventTakesTheFirstLeavesOfALongerListWhoseTailWasNotKept) {
    // The ten leaves past the cap make the encoding longer than kept_payload, so the prefixes cut
    // below stay inside it. Ids repeat after 256 entries, which does no harm because the lists are
    // compared position by position.
    std::vector<EventHash> ids;
    for (std::size_t i = 0; i < MAX_SYNC_LEAVES + 10; ++i) ids.push_back(id_of(static_cast<std::uint8_t>(i)));
    const Bytes whole = korvel_serial::serialize(SyncEvent(ids));
    const std::vector<EventHash> first(ids.begin(), ids.begin() + MAX_SYNC_LEAVES);
    // The kept prefix has to hold the three count bytes and every leaf up to the cap, or the
    // decoder would run out of input. kept_payload leaves room for a nine-byte count, so here it
    // ends six bytes into the next leaf, which the decoder must not touch.
    ASSERT_LE(3 + MAX_SYNC_LEAVES * 32, SyncEvent::kept_payload);
    for (const std::size_t kept : {whole.size(), std::size_t{SyncEvent::kept_payload}, 3 + MAX_SYNC_LEAVES * 32}) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
        EXPECT_EQ(korvel_serial::deserialize<SyncEvent>(prefix)->leaves, first) << kept;
    }
    // A list the count says is longer, cut short before MAX_SYNC_LEAVES, still fails.
    const Bytes short_list(whole.begin(), whole.begin() + 3 + 100 * 32);
    // The count promises more than the 100 leaves present, and the cap has not been reached, so
    // running out of input is an error and not a shorter list.
    EXPECT_EQ(korvel_serial::deserialize<SyncEvent>(short_list).error().display(), "failed to fill whole buffer");
}

// The caps the channel applies to each command's payload: what the largest
// honest message takes.
TEST(ProtocolEventMessagesTest, PayloadCapsAdmitTheLargestHonestMessage) {
    // Full lists are measured as really encoded. The caps allow nine bytes for the count, the
    // longest form, while a count of 1024 needs three, which is why the comparison is "at most"
    // and not equality.
    const std::vector<InvItem> items(MAX_INV_ITEMS, InvItem(7, id_of(3)));
    EXPECT_LE(korvel_serial::serialize(Inv(items)).size(), Inv::max_payload);
    EXPECT_LE(korvel_serial::serialize(GetData(std::vector<EventHash>(MAX_GETDATA_IDS, id_of(1)))).size(),
              GetData::max_payload);
    EXPECT_LE(MAX_EVENT_BYTES, Event::max_payload);
    // Known to every channel from the program's start, before any dispatcher is made.
    using korvel::net::payload_limits;
    using korvel::net::PayloadLimits;
    EXPECT_EQ(payload_limits("event"), (PayloadLimits{8 * 1024, 8 * 1024}));
    EXPECT_EQ(payload_limits("inv"), (PayloadLimits{9 + 1024 * 40, 9 + 1024 * 40}));
    EXPECT_EQ(payload_limits("getdata"), (PayloadLimits{9 + 1024 * 32, 9 + 1024 * 32}));
    // The only command here whose two limits differ: a long leaf list is accepted up to the first
    // figure, but only the bytes of the second are kept for decoding.
    EXPECT_EQ(payload_limits("syncevent"), (PayloadLimits{32 * 1024 * 1024, 9 + 4096 * 32}));
}

TEST(ProtocolEventMessagesTest, DecodingErrors) {
    struct Case {
        std::string name;
        Bytes payload;
        std::string error;
    };
    // The bad count writes 1 in the three-byte form although one byte would do; it is rejected for
    // that, before the missing items matter.
    const std::vector<Case> cases{
        {"empty inv", {}, "failed to fill whole buffer"},
        {"inv id cut short", {0x01, 0x01, 0x02, 0x03}, "failed to fill whole buffer"},
        {"inv hash cut short", concat({{0x01}, Bytes(8, 0), Bytes(31, 0)}), "failed to fill whole buffer"},
        {"non-minimal inv count", {0xfd, 0x01, 0x00}, "Non-minimal VarInt"},
        // Claims 2^40 items; decoding must fail at the input's end without
        // reserving room for the count.
        {"huge inv count", concat({{0xff, 0, 0, 0, 0, 0, 0x01, 0, 0}, Bytes(40, 0)}), "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        auto decoded = korvel_serial::deserialize<Inv>(c.payload);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error().display(), c.error) << c.name;
    }

    // GetData and SyncEvent share one layout, a count and then bare ids, so the same payloads must
    // fail in both. In the first case the count says 2, but the second id has only 31 of its 32
    // bytes.
    const std::vector<Case> lists{
        {"id cut short", concat({{0x02}, id_bytes(0), Bytes(31, 0)}), "failed to fill whole buffer"},
        {"non-minimal count", {0xfe, 0x01, 0x00, 0x00, 0x00}, "Non-minimal VarInt"},
        {"huge count", concat({{0xff, 0, 0, 0, 0, 0, 0x01, 0, 0}, id_bytes(0)}), "failed to fill whole buffer"},
    };
    for (const auto& c : lists) {
        auto getdata = korvel_serial::deserialize<GetData>(c.payload);
        ASSERT_FALSE(getdata.has_value()) << c.name;
        EXPECT_EQ(getdata.error().display(), c.error) << c.name;
        // The huge count lies far above MAX_SYNC_LEAVES, yet reading stops with an error after the
        // single id present: the cap shortens a list only when all the leaves up to it are there.
        auto syncevent = korvel_serial::deserialize<SyncEvent>(c.payload);
        ASSERT_FALSE(syncevent.has_value()) << c.name;
        EXPECT_EQ(syncevent.error().display(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace veyd2
