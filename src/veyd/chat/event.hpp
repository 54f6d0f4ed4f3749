// A chat event: a payload, the id of its parent in the event graph and the
// writer's timestamp. Events are plain values, copied wherever they are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "korvel/serial/codec.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/record.hpp"
#include "korvel/serial/tagged.hpp"
#include "veyd/constants.hpp"
#include "veyd/chat/event_hash.hpp"
#include "veyd/chat/privmsg.hpp"

namespace veyd2 {

// Payload kinds; the alternative's index is the tag byte (PrivMsg = 0).
using EventAction = std::variant<PrivMsgEvent>;

struct Event {
    EventHash parent_hash;
    EventAction action;
    std::uint64_t timestamp = 0;  // ms since the Unix epoch, set by the writer
    // Local count of confirmations while unconfirmed; neither encoded nor hashed.
    std::uint8_t read_confirms = 0;

    // RIPEMD-256 of the encoding.
    EventHash hash() const;
    // Bytes of the encoding, computed without encoding.
    std::size_t encoded_size() const;

    // The command of the peer message that carries an event.
    static constexpr std::string_view name() { return "event"; }
    static constexpr std::size_t max_payload = MAX_EVENT_PAYLOAD;

    PrivMsgEvent& privmsg() { return std::get<PrivMsgEvent>(action); }
    const PrivMsgEvent& privmsg() const { return std::get<PrivMsgEvent>(action); }

    bool operator==(const Event&) const = default;
};

}  // namespace veyd2

template <>
struct korvel_serial::Codec<veyd2::EventAction>
    : korvel_serial::TaggedCodec<veyd2::EventAction, "Bad type ID byte for Event"> {};

template <>
struct korvel_serial::Codec<veyd2::Event>
    : korvel_serial::RecordCodec<veyd2::Event, &veyd2::Event::parent_hash, &veyd2::Event::action,
                                 &veyd2::Event::timestamp> {};
