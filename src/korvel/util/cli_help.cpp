// The help and usage texts of a command-line definition.
#include <algorithm>
#include <utility>

#include "korvel/util/cli_args.hpp"

namespace korvel::util::cli {
namespace {

constexpr std::string_view kHelpText = "Prints help information";
constexpr std::string_view kVersionText = "Prints version information";

// "-o <output>", "    --accept <inbound>...", "-v...".
std::string option_column(const Arg& arg) {
    std::string col;
    if (arg.short_name != 0) {
        col = std::string("-") + arg.short_name;
        if (!arg.long_name.empty()) col += ", ";
    } else {
        col = "    ";
    }
    if (!arg.long_name.empty()) col += "--" + arg.long_name;
    switch (arg.kind) {
        case ArgKind::Single: col += " <" + arg.name + ">"; break;
        case ArgKind::Multi: col += " <" + arg.name + ">..."; break;
        case ArgKind::Count: col += "..."; break;
        case ArgKind::Flag:
        case ArgKind::Positional: break;
    }
    return col;
}

std::string help_column(const Arg& arg) {
    std::string text = arg.help;
    if (arg.default_value) text += " [default: " + *arg.default_value + "]";
    return text;
}

void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [left, right] : rows) {
        out += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
    }
}

}  // namespace

std::string Command::usage() const {
    std::string text = "Usage: " + name_ + " [OPTIONS]";
    for (const Arg& arg : args_) {
        if (arg.kind == ArgKind::Positional) text += " [" + arg.name + "]";
    }
    return text;
}

std::string Command::help() const {
    std::vector<std::pair<std::string, std::string>> positionals;
    std::vector<std::pair<std::string, std::string>> options;
    for (const Arg& arg : args_) {
        if (arg.kind == ArgKind::Positional) {
            positionals.emplace_back("[" + arg.name + "]", help_column(arg));
        } else {
            options.emplace_back(option_column(arg), help_column(arg));
        }
    }
    options.emplace_back("-h, --help", std::string(kHelpText));
    options.emplace_back("-V, --version", std::string(kVersionText));

    std::string out = description_ + "\n\n" + usage() + "\n";
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        append_rows(out, positionals);
    }
    out += "\nOptions:\n";
    append_rows(out, options);
    return out;
}

}  // namespace korvel::util::cli
