#include "korvel/serial/stream_error.hpp"

#include <boost/asio/error.hpp>

namespace korvel_serial {

korvel::IoError io_error_from(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::eof) {
        return korvel::IoError(korvel::IoErrorKind::UnexpectedEof);
    }
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
        return korvel::IoError::from_os(ec.value());
    }
    return korvel::IoError(korvel::IoErrorKind::Other, ec.message());
}

}  // namespace korvel_serial
