// Key-generation mode: a fresh X25519 key pair for direct messages.
#pragma once

#include <optional>
#include <string>

#include "korvel/error/error.hpp"

namespace veyd2 {

// Without an output path the pair goes to standard output ("Generated KeyPair:",
// then the public and the private key line); with one ("~" expanded) its JSON
// form is written to that file, readable by its owner only.
korvel::Result<> generate_keypair(const std::optional<std::string>& output);

}  // namespace veyd2
