// The peer messages of the event sync protocol besides "event" itself:
// announcements by id ("inv"), requests by id ("getdata") and the sender's
// graph leaves ("syncevent"). The list decoders reserve room only for as many
// entries as the rest of the payload can hold. Each declares the largest
// payload a channel reads for it (payload_limits.hpp in korvel).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/record.hpp"
#include "korvel/serial/sequence.hpp"
#include "korvel/serial/varint.hpp"
#include "veyd/constants.hpp"
#include "veyd/chat/event_hash.hpp"

namespace veyd2 {

// The messages have constructors rather than being aggregates: g++ 12
// destroys an aggregate temporary inside a co_await expression twice.

// One announcement: a fresh random id, by which every node handles it once,
// and the id of the announced event. 40 bytes on the wire.
struct InvItem {
    InvItem() = default;
    InvItem(std::uint64_t inventory_id, EventHash event_id) : id(inventory_id), hash(event_id) {}
    std::uint64_t id = 0;
    EventHash hash;
    bool operator==(const InvItem&) const = default;
};

struct Inv {
    Inv() = default;
    explicit Inv(std::vector<InvItem> list) : items(std::move(list)) {}
    std::vector<InvItem> items;
    static constexpr std::string_view name() { return "inv"; }
    // The count, then MAX_INV_ITEMS items of 40 bytes.
    static constexpr std::size_t max_payload = korvel::net::kMaxVarIntSize + MAX_INV_ITEMS * 40;
    bool operator==(const Inv&) const = default;
};

struct GetData {
    GetData() = default;
    explicit GetData(std::vector<EventHash> ids) : hashes(std::move(ids)) {}
    std::vector<EventHash> hashes;
    static constexpr std::string_view name() { return "getdata"; }
    static constexpr std::size_t max_payload = korvel::net::kMaxVarIntSize + MAX_GETDATA_IDS * 32;
    bool operator==(const GetData&) const = default;
};

// Of a longer list only the first MAX_SYNC_LEAVES leaves are decoded: the
// channel reads the whole payload but keeps no more than those take.
struct SyncEvent {
    SyncEvent() = default;
    explicit SyncEvent(std::vector<EventHash> ids) : leaves(std::move(ids)) {}
    std::vector<EventHash> leaves;
    static constexpr std::string_view name() { return "syncevent"; }
    static constexpr std::size_t max_payload = korvel::net::kMaxPayloadLength;
    static constexpr std::size_t kept_payload = korvel::net::kMaxVarIntSize + MAX_SYNC_LEAVES * 32;
    bool operator==(const SyncEvent&) const = default;
};

}  // namespace veyd2

template <>
struct korvel_serial::Codec<veyd2::InvItem>
    : korvel_serial::RecordCodec<veyd2::InvItem, &veyd2::InvItem::id, &veyd2::InvItem::hash> {};
template <>
struct korvel_serial::Codec<veyd2::Inv> : korvel_serial::RecordCodec<veyd2::Inv, &veyd2::Inv::items> {};
template <>
struct korvel_serial::Codec<veyd2::GetData>
    : korvel_serial::RecordCodec<veyd2::GetData, &veyd2::GetData::hashes> {};
template <>
struct korvel_serial::Codec<veyd2::SyncEvent> {
    static std::size_t encode(Bytes& out, const veyd2::SyncEvent& message) {
        return korvel_serial::encode(out, message.leaves);
    }

    // Leaves past the first MAX_SYNC_LEAVES are neither read nor needed.
    static DecodeResult<veyd2::SyncEvent> decode(Cursor& in) {
        auto leaves = decode_sequence_prefix<veyd2::EventHash>(in, veyd2::MAX_SYNC_LEAVES);
        if (!leaves) {
            return std::unexpected(leaves.error());
        }
        return veyd2::SyncEvent(std::move(*leaves));
    }
};
