/*
 * Turns an exception that escaped a task into one error line in the log.
 */
#include "korvel/system/logged_spawn.hpp"

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"

namespace korvel::system {

std::string exception_text(const std::exception_ptr& error) {
    // Rethrowing is how the exception's type is reached; the pointer must not be null here.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void log_escaped(const char* target, const std::string& what, const std::exception_ptr& error) {
    KLOG_ERROR(target, "{} ended by an exception: {}", what, text::sanitize(exception_text(error)));
}

}  // namespace korvel::system
