#include "korvel/net/transport/asio_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace korvel::net {

IoError io_error_from(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return IoError::from_os(ec.value());
    }
    if (is_end_of_stream(ec)) return IoError(IoErrorKind::UnexpectedEof);
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        return IoError(IoErrorKind::InvalidData, ec.message());
    }
    return IoError(IoErrorKind::Other, ec.message());
}

bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace korvel::net
