// Writing files.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

#include "korvel/error/error.hpp"

namespace korvel::util::file {

// Writes the value pretty-printed (two-space indent, no final line feed), replacing an
// existing regular file. A new file is readable by its owner only (it may hold private
// keys), and a symbolic link as the last path component is refused rather than followed.
// Io when the file cannot be opened, JsonCodecError when the value cannot be written.
Result<> save_json_file(const std::filesystem::path& path, const nlohmann::json& value);
Result<> save_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value);

}  // namespace korvel::util::file
