/*
 * Copies the inherited entries whose names are not in the changes, then appends the changes that
 * carry a value, so a replaced variable doesn't appear twice.
 */
#include "support/environment.hpp"

#include <string_view>

extern char** environ;

namespace veyd_test {

std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!changes.contains(std::string(entry.substr(0, entry.find('='))))) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

}  // namespace veyd_test
