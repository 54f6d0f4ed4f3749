// Tables of settings cases: a settings record is described as text by field
// name, and a case names only the fields that differ from the defaults.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace veyd_test {

using FieldTexts = std::map<std::string, std::string>;

struct SettingsCase {
    const char* name;
    const char* text;  // the TOML file
    std::vector<std::string> args;
    // From the defaults; a key "error" instead stands for the whole outcome.
    FieldTexts changed;
};

// The description a case expects: the defaults with its changes, or its error.
inline FieldTexts expected_fields(const FieldTexts& defaults, const FieldTexts& changed) {
    if (changed.contains("error")) return changed;
    FieldTexts expected = defaults;
    for (const auto& [k, v] : changed) expected[k] = v;
    return expected;
}

}  // namespace veyd_test
