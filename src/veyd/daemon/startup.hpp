// Start-up steps that concern the configuration.
#pragma once

#include <span>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/config/settings.hpp"

namespace veyd2 {

// File name of the configuration file when --config is not given.
inline constexpr std::string_view kConfigFileName = "veyd_config.toml";

// Finds the configuration file, writes the default one when there is none
// (then the process ends with status 2), and loads the settings from the
// command line and the file. Help, version and command-line errors end the
// process inside the parser.
korvel::Result<Args> load_configuration(std::span<const std::string> args);

}  // namespace veyd2
