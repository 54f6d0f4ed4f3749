// The environment of a program a test starts: this process's own, with changes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veyd_test {

// Variables to set (a value) or to remove (nothing); the rest is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries of this process's environment with the changes applied.
std::vector<std::string> environment_with(const EnvChanges& changes);

}  // namespace veyd_test
