// Field readers for read_record that store what they read in a variable of
// the record being built. The variable must outlive the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/url/url.hpp"
#include "korvel/util/toml_reader.hpp"

namespace korvel::util::toml_reader {

Field string_field(std::string_view name, std::string& out);
Field string_field(std::string_view name, std::optional<std::string>& out);
Field bool_field(std::string_view name, bool& out);
Field strings_field(std::string_view name, std::vector<std::string>& out);
Field url_field(std::string_view name, Url& out);
Field urls_field(std::string_view name, std::vector<Url>& out);
// 0 to 255.
Field u8_field(std::string_view name, std::uint8_t& out);
// 0 to 4294967295.
Field u32_field(std::string_view name, std::optional<std::uint32_t>& out);
// Any non-negative TOML integer.
Field u64_field(std::string_view name, std::optional<std::uint64_t>& out);

}  // namespace korvel::util::toml_reader
