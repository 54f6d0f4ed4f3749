// Asio error codes as the library's I/O errors.
#pragma once

#include <boost/system/error_code.hpp>

#include "korvel/error/io_error.hpp"

namespace veyd2::irc {

korvel::IoError io_error_from(const boost::system::error_code& ec);

}  // namespace veyd2::irc
