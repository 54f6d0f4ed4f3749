// The command-line layer: a definition of arguments, the parse of a command
// line against it, and parse-or-exit.
//
// Rules every definition gets: long options only where a long name is given;
// a multi-value option takes every following value up to the next option and
// may be repeated; a single-value option or a flag given twice is refused; a
// counted flag may be bundled (-vvv); every argument must be UTF-8.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::util::cli {

enum class ArgKind {
    Flag,        // no value, at most once
    Count,       // no value, every occurrence counts
    Single,      // one value, at most once
    Multi,       // one or more values per occurrence, repeatable
    Positional,  // one value, by position
};

// Checks one value: an error text, or nothing when the value is accepted.
class Check {
public:
    using Fn = std::function<std::optional<std::string>(std::string_view)>;

    Check() = default;
    template <class F>
        requires std::is_constructible_v<Fn, F>
    Check(F fn) : fn_(std::move(fn)) {}  // NOLINT: a plain function is a check
    // A check of numbers: a value written after its option may then begin with
    // "-" and a digit, so that "-1" reaches the check and gets its own error.
    static Check number(Fn fn) {
        Check check(std::move(fn));
        check.number_ = true;
        return check;
    }

    explicit operator bool() const { return static_cast<bool>(fn_); }
    std::optional<std::string> operator()(std::string_view value) const { return fn_(value); }
    bool takes_number() const { return number_; }

private:
    Fn fn_;
    bool number_ = false;
};

struct Arg {
    // Identifies the argument in the parse result; the help shows it as the
    // value placeholder.
    std::string name{};
    std::string long_name{};  // without "--"; empty for none
    char short_name = 0;      // 0 for none
    ArgKind kind = ArgKind::Single;
    std::string help{};
    std::optional<std::string> default_value{};
    Check check{};
};

// A program's command-line definition. -h/--help and -V/--version are built in.
class Command {
public:
    Command(std::string name, std::string description, std::string version);

    Command& add(Arg arg);

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::string& version() const { return version_; }
    const std::vector<Arg>& args() const { return args_; }

    // "Usage: veyd [OPTIONS] [irc-tls-cert] [irc-tls-secret]"
    std::string usage() const;
    std::string help() const;

private:
    std::string name_;
    std::string description_;
    std::string version_;
    std::vector<Arg> args_;
};

// What a successful parse found, by argument name.
class Matches {
public:
    // The argument occurred at least once (a default is no occurrence). False
    // for names the definition lacks.
    bool given(std::string_view name) const;
    // Number of occurrences of a flag (for a counted flag, of each letter).
    std::size_t count(std::string_view name) const;
    // The first value given, else the argument's default, else nothing.
    std::optional<std::string> value(std::string_view name) const;
    // Every value given, in command-line order across occurrences.
    std::vector<std::string> values(std::string_view name) const;

private:
    struct Entry {
        std::size_t count = 0;
        std::vector<std::string> values;
        std::optional<std::string> default_value;
    };
    friend class Parser;
    Matches() = default;
    const Entry* find(std::string_view name) const;
    std::map<std::string, Entry, std::less<>> entries_;
};

// A parse that ends the program: help or version (status 0, text for
// standard output) or a command-line error (status 1, text for standard error).
struct ParseExit {
    int status = 0;
    std::string text;
};

// `args` excludes the program name.
std::expected<Matches, ParseExit> parse(const Command& command, std::span<const std::string> args);

// Writes the exit text to its stream and ends the process with its status.
[[noreturn]] void exit_with(const ParseExit& exit);

// parse(), ending the process on help, version or error.
Matches parse_or_exit(const Command& command, std::span<const std::string> args);

}  // namespace korvel::util::cli
