#include "veyd/event.hpp"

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

}  // namespace veyd2
