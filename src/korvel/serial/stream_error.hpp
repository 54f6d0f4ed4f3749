// Failures of asynchronous byte streams as IoError values.
#pragma once

#include <boost/system/error_code.hpp>

#include "korvel/error/io_error.hpp"

namespace korvel_serial {

// An OS error keeps its number; the end of the stream is UnexpectedEof without
// a message; any other failure is Other with the failure's own text.
korvel::IoError io_error_from(const boost::system::error_code& ec);

}  // namespace korvel_serial
