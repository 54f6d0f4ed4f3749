// Turns the failures of Asio and OpenSSL operations into korvel's I/O errors.
#pragma once

#include <boost/system/error_code.hpp>

#include "korvel/error/error.hpp"
#include "korvel/error/io_error.hpp"

namespace korvel::net {

// Operating-system failures keep their errno; the end of a stream is UnexpectedEof;
// TLS failures are InvalidData with the TLS library's text.
IoError io_error_from(const boost::system::error_code& ec);

inline Error error_from(const boost::system::error_code& ec) { return Error(io_error_from(ec)); }

// True when the failure only says that the peer ended the stream.
bool is_end_of_stream(const boost::system::error_code& ec);

}  // namespace korvel::net
