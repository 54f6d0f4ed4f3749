// The log level and the target filters of the daemon's log sinks.
#pragma once

#include <cstdint>

#include "korvel/log/log.hpp"

namespace korvel::util::cli {

// info for 0, debug for 1, trace for 2 or more.
log::Level get_log_level(std::uint64_t verbosity);

// The target filters from LOG_TARGETS: a comma-separated list where an entry that begins
// with "!" (all leading "!" removed) is an ignore filter and any other entry, empty ones
// included, an allow filter. Unset or not UTF-8: no filters.
log::Config get_log_config();

}  // namespace korvel::util::cli
