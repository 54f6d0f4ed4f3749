// First-start creation of the configuration file.
#pragma once

#include <filesystem>
#include <string_view>

#include "korvel/error/error.hpp"

namespace korvel::util::cli {

// When nothing can be found at `path`, creates its folders and the file
// (mode 0600, never over an existing file) with `text`, tells the user on
// standard output and ends the process with status 2, so that the new file is
// reviewed before it is used. Returns success at once when the path names
// anything already; returns Io when a folder or the file cannot be made.
Result<void> spawn_config(const std::filesystem::path& path, std::string_view text);

}  // namespace korvel::util::cli
