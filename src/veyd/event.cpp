#include "veyd/event.hpp"

#include "korvel/serial/serial.hpp"

namespace veyd2 {

EventHash Event::hash() const {
    const PrivMsgEvent& msg = privmsg();
    korvel_serial::Bytes bytes;
    // 41 fixed bytes plus the texts and at most 9 bytes of prefix each.
    bytes.reserve(41 + 27 + msg.nick.size() + msg.text.size() + msg.target.size());
    korvel_serial::encode(bytes, *this);
    return ripemd256(bytes);
}

}  // namespace veyd2
