#include "korvel/serial/decode_errors.hpp"

namespace korvel_serial {

using korvel::IoError;
using korvel::IoErrorKind;

IoError end_of_input() { return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

IoError non_minimal_varint() { return IoError(IoErrorKind::Other, "Non-minimal VarInt"); }

IoError invalid_utf8() { return IoError(IoErrorKind::Other, "Invalid UTF-8 for string"); }

}  // namespace korvel_serial
