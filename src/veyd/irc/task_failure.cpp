/*
 * Sorts a held exception by rethrowing it and catching it by type, once for its log text and once
 * to recognise cancellation; the pointer must not be null.
 */
#include "veyd/irc/task_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "korvel/text/text.hpp"

namespace veyd2::irc {

std::string exception_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return korvel::text::sanitize(x.what());
    } catch (...) {
        return "unknown exception";
    }
}

bool is_cancellation(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& x) {
        // Other system errors, such as a reset connection, count as failures.
        return x.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace veyd2::irc
