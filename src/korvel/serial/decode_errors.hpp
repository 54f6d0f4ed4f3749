// The failures that the decoders report, with their fixed texts.
#pragma once

#include "korvel/error/io_error.hpp"

namespace korvel_serial {

// Input ended before the value was complete, or a length or count points past it.
korvel::IoError end_of_input();
// A VarInt that is not in its one shortest form.
korvel::IoError non_minimal_varint();
// A string whose bytes are not well-formed UTF-8.
korvel::IoError invalid_utf8();

}  // namespace korvel_serial
