// Sets or removes environment variables for one test and restores them after.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace veyd_test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) apply(name, value);
    }

    // Nothing removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name saves its value: with A=1 outside, setting 2 and then 3
        // still restores 1.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied at once, since setenv may invalidate the pointer from getenv. A variable that
            // was unset is kept as nullopt, distinct from an empty one, so it is removed again on
            // restore.
            saved_.emplace(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
        }
        apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace veyd_test
