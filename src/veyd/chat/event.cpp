// Ids and encoded sizes of events.
#include "veyd/chat/event.hpp"

#include <string>

#include "korvel/serial/serial.hpp"
#include "veyd/constants.hpp"

namespace veyd2 {

EventHash Event::hash() const {
    // Ids are computed for every event that arrives: reuse one buffer per thread
    // rather than allocate for each.
    thread_local korvel_serial::Bytes buffer;
    buffer.clear();
    korvel_serial::encode(buffer, *this);
    const EventHash id = ripemd256(buffer);
    if (buffer.capacity() > HASH_BUFFER_KEPT_BYTES) {
        buffer = korvel_serial::Bytes();
    }
    return id;
}

std::size_t Event::encoded_size() const {
    const auto text = [](const std::string& s) {
        return korvel_serial::varint_form(s.size()).size + s.size();
    };
    const PrivMsgEvent& msg = privmsg();
    constexpr std::size_t tag = 1;
    return parent_hash.bytes.size() + tag + text(msg.nick) + text(msg.text) + text(msg.target) +
           sizeof timestamp;
}

}  // namespace veyd2
