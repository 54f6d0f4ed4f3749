// Runs code or a program in a child process and collects what it printed and
// how it ended: for behaviour that ends the process (exit statuses, messages).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veyd_test {

struct ChildOutcome {
    // The exit status, or 128 + the signal number when a signal ended it.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child; returning from it is exit status 0.
ChildOutcome run_in_child(const std::function<void()>& body);

struct Program {
    std::string path;
    std::vector<std::string> args;  // without the program name
    // Variables to set (a value) or to remove (nothing); the rest is inherited.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;  // empty: the test's own
};

ChildOutcome run_program(const Program& program);

}  // namespace veyd_test
