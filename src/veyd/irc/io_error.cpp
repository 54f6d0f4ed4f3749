/*
 * Sorts an Asio error code into end of stream, a system error kept by its number, or any other
 * error kept as text.
 */
#include "veyd/irc/io_error.hpp"

#include <boost/asio/error.hpp>

namespace veyd2::irc {

korvel::IoError io_error_from(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::eof) return korvel::IoError(korvel::IoErrorKind::UnexpectedEof);
    if (ec.category() == boost::system::system_category()) return korvel::IoError::from_os(ec.value());
    return korvel::IoError(korvel::IoErrorKind::Other, ec.message());
}

}  // namespace veyd2::irc
