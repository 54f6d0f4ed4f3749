/*
 * Sorts a captured exception by rethrowing it and letting the catch clauses pick out its type.
 */
#include "korvel/system/task_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "korvel/text/text.hpp"

namespace korvel::system {

bool is_cancellation(const std::exception_ptr& error) {
    try {
        // The pointer must not be null, since rethrowing a null one is undefined; callers ask only
        // once an exception exists.
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return text::sanitize(e.what());
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace korvel::system
