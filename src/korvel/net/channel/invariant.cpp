#include "korvel/net/channel/invariant.hpp"

#include <cstdio>
#include <cstdlib>

#include "korvel/log/log.hpp"

namespace korvel::net {

void invariant_failure(std::string_view text) {
    // The lines that led here must reach the log before the process goes.
    korvel::log::flush();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace korvel::net
