#include <cstring>

#include <fmt/format.h>

#include "korvel/text/text.hpp"

namespace korvel::text {

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r returns either its own static text or buf.
    return ::strerror_r(errnum, buf, sizeof buf);
}

std::string os_error_display(int errnum) {
    return fmt::format("{} (os error {})", os_error_text(errnum), errnum);
}

}  // namespace korvel::text
