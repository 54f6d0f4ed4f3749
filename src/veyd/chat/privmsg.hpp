// The payload of a chat message. When the message is sealed each field holds
// its sealed text instead of the plain value.
#pragma once

#include <string>

#include "korvel/serial/record.hpp"
#include "korvel/serial/text.hpp"

namespace veyd2 {

struct PrivMsgEvent {
    std::string nick;
    std::string text;
    std::string target;  // "#channel" or a nick

    // The IRC line ":nick!anon@host PRIVMSG target :text\r\n"; fields unescaped.
    std::string to_string() const;

    bool operator==(const PrivMsgEvent&) const = default;
};

}  // namespace veyd2

template <>
struct korvel_serial::Codec<veyd2::PrivMsgEvent>
    : korvel_serial::RecordCodec<veyd2::PrivMsgEvent, &veyd2::PrivMsgEvent::nick,
                                 &veyd2::PrivMsgEvent::text, &veyd2::PrivMsgEvent::target> {};
