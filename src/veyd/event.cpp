#include "veyd/event.hpp"

#include "korvel/serial/serial.hpp"

namespace veyd2 {

namespace {

// A buffer grown past this for an unusually long event is released afterwards.
constexpr std::size_t kept_buffer_capacity = 64 * 1024;

}  // namespace

EventHash Event::hash() const {
    // Ids are computed for every event that arrives: reuse one buffer per thread
    // rather than allocate for each.
    thread_local korvel_serial::Bytes buffer;
    buffer.clear();
    korvel_serial::encode(buffer, *this);
    const EventHash id = ripemd256(buffer);
    if (buffer.capacity() > kept_buffer_capacity) {
        buffer = korvel_serial::Bytes();
    }
    return id;
}

}  // namespace veyd2
