// The daemon's log sinks: the terminal and the log file, with one level and one
// set of target filters.
#pragma once

#include <cstdint>

#include "korvel/error/error.hpp"

namespace veyd2 {

// Opens the log file (KORVEL_LOG, else ~/.local/korvel/veyd2.log), truncating it,
// and installs both sinks at the level that `verbose` gives. The file is created
// readable by its owner only: it records peer addresses and message metadata.
// Io when the default folder cannot be made or the file cannot be opened; the
// folder of a KORVEL_LOG path is never created.
korvel::Result<> set_up_logging(std::uint8_t verbose);

}  // namespace veyd2
