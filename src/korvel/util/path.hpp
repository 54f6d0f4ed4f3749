// Where the user's home and configuration directories are, "~" expansion,
// and the path of the configuration file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "korvel/error/error.hpp"

namespace korvel::util::path {

// HOME when set and not empty, else the password-database entry of the real
// user; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// An absolute XDG_CONFIG_HOME, else home_dir()/.config.
std::optional<std::filesystem::path> config_dir();

// "~/rest" gives home/rest, any other leading "~" gives home itself; other
// texts are returned unchanged. Fails (Custom) when a "~" needs a home
// directory and there is none.
Result<std::filesystem::path> expand_path(std::string_view text);

// config_dir()/korvel/file_name, or the relative korvel/file_name without a
// configuration directory.
Result<std::filesystem::path> join_config_path(const std::filesystem::path& file_name);

// The explicit path expanded, else join_config_path(default_file_name).
Result<std::filesystem::path> get_config_path(const std::optional<std::string>& explicit_path,
                                              std::string_view default_file_name);

}  // namespace korvel::util::path
