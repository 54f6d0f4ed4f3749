#include "korvel/util/cli_args.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "korvel/text/utf8.hpp"

namespace korvel::util::cli {

Command::Command(std::string name, std::string description, std::string version)
    : name_(std::move(name)), description_(std::move(description)), version_(std::move(version)) {}

Command& Command::add(Arg arg) {
    args_.push_back(std::move(arg));
    return *this;
}

const Matches::Entry* Matches::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

bool Matches::given(std::string_view name) const {
    const Entry* e = find(name);
    return e != nullptr && e->count > 0;
}

std::size_t Matches::count(std::string_view name) const {
    const Entry* e = find(name);
    return e == nullptr ? 0 : e->count;
}

std::optional<std::string> Matches::value(std::string_view name) const {
    const Entry* e = find(name);
    if (e == nullptr) return std::nullopt;
    if (!e->values.empty()) return e->values.front();
    return e->default_value;
}

std::vector<std::string> Matches::values(std::string_view name) const {
    const Entry* e = find(name);
    return e == nullptr ? std::vector<std::string>{} : e->values;
}

// Builds the CLI11 application for a definition and reads its results back.
// CLI11 gets no defaults, so that its counts are occurrences only.
class Parser {
public:
    explicit Parser(const Command& command) : command_(command), app_(command.description(), command.name()) {
        app_.set_help_flag("-h,--help");
        app_.set_version_flag("-V,--version", command.version());
        for (const Arg& arg : command.args()) options_.push_back(add(arg));
    }

    std::expected<Matches, ParseExit> run(std::span<const std::string> args) {
        for (const std::string& a : args) {
            if (text::check_utf8(a)) return std::unexpected(error("invalid UTF-8 was detected in one or more arguments"));
        }
        if (auto missing = missing_value(args)) return std::unexpected(error(*missing));
        // CLI11 consumes its argument list from the back.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app_.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            return std::unexpected(ParseExit{0, command_.help()});
        } catch (const CLI::CallForAllHelp&) {
            return std::unexpected(ParseExit{0, command_.help()});
        } catch (const CLI::CallForVersion&) {
            return std::unexpected(ParseExit{0, command_.name() + " " + command_.version() + "\n"});
        } catch (const CLI::ParseError& e) {
            return std::unexpected(error(e.what()));
        }
        Matches matches;
        for (std::size_t i = 0; i < options_.size(); ++i) {
            const Arg& arg = command_.args()[i];
            Matches::Entry entry;
            entry.count = options_[i]->count();
            if (arg.kind != ArgKind::Flag && arg.kind != ArgKind::Count) entry.values = options_[i]->results();
            entry.default_value = arg.default_value;
            matches.entries_.insert_or_assign(arg.name, std::move(entry));
        }
        return matches;
    }

private:
    ParseExit error(std::string_view message) const {
        return ParseExit{1, "error: " + std::string(message) + "\n\n" + command_.usage() +
                                "\n\nFor more information, try --help.\n"};
    }

    static bool takes_value(const Arg& arg) {
        return arg.kind == ArgKind::Single || arg.kind == ArgKind::Multi;
    }

    std::optional<std::size_t> find(const auto& matches) const {
        const auto& args = command_.args();
        const auto it = std::find_if(args.begin(), args.end(), matches);
        if (it == args.end()) return std::nullopt;
        return static_cast<std::size_t>(it - args.begin());
    }

    // The argument whose value is the word after `word`: a long option without
    // "=value", or the last letter of a bundle of short options (an earlier
    // letter that takes a value takes the rest of the bundle instead).
    std::optional<std::size_t> takes_next_word(std::string_view word) const {
        if (word.starts_with("--")) {
            const std::string_view name = word.substr(2);
            if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
            const auto index = find([name](const Arg& a) { return a.long_name == name; });
            if (!index || !takes_value(command_.args()[*index])) return std::nullopt;
            return index;
        }
        if (!word.starts_with('-')) return std::nullopt;
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            const auto index = find([letter](const Arg& a) { return a.short_name == letter; });
            if (!index) return std::nullopt;
            if (takes_value(command_.args()[*index])) {
                if (i + 1 == word.size()) return index;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // CLI11 takes the word after an option as its value whatever it looks
    // like; here a word that begins with "-" is no value (but "-1" is one for a
    // number). The error is CLI11's own for a value that is not there.
    std::optional<std::string> missing_value(std::span<const std::string> args) const {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--") break;
            const auto index = takes_next_word(args[i]);
            if (!index) continue;
            const std::string& next = args[i + 1];
            const bool negative_number = next.size() > 1 && next[1] >= '0' && next[1] <= '9';
            if (!next.starts_with('-') || (negative_number && command_.args()[*index].check.takes_number())) {
                continue;
            }
            const CLI::Option* option = options_[*index];
            return CLI::ArgumentMismatch::TypedAtLeast(option->get_name(), 1, option->get_type_name()).what();
        }
        return std::nullopt;
    }

    static std::string cli11_name(const Arg& arg) {
        if (arg.kind == ArgKind::Positional) return arg.name;
        std::string names;
        if (arg.short_name != 0) names = std::string("-") + arg.short_name;
        if (!arg.long_name.empty()) names += (names.empty() ? "--" : ",--") + arg.long_name;
        return names;
    }

    CLI::Option* add(const Arg& arg) {
        const std::string names = cli11_name(arg);
        CLI::Option* option = nullptr;
        switch (arg.kind) {
            case ArgKind::Flag:
                option = app_.add_flag(names)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
                option->disable_flag_override();
                break;
            case ArgKind::Count:
                option = app_.add_flag(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
                option->disable_flag_override();
                break;
            case ArgKind::Single:
            case ArgKind::Positional:
                option = app_.add_option(names)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
                break;
            case ArgKind::Multi:
                option = app_.add_option(names)
                             ->expected(1, CLI::detail::expected_max_vector_size)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
                // Greedy: every following value up to the next option.
                option->allow_extra_args();
                break;
        }
        if (arg.check) {
            option->check(CLI::Validator(
                [check = arg.check](std::string& value) { return check(value).value_or(std::string()); },
                ""));
        }
        return option;
    }

    const Command& command_;
    CLI::App app_;
    std::vector<CLI::Option*> options_;
};

std::expected<Matches, ParseExit> parse(const Command& command, std::span<const std::string> args) {
    return Parser(command).run(args);
}

void exit_with(const ParseExit& exit) {
    std::FILE* stream = exit.status == 0 ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stream);
    std::exit(exit.status);
}

Matches parse_or_exit(const Command& command, std::span<const std::string> args) {
    auto parsed = parse(command, args);
    if (!parsed) exit_with(parsed.error());
    return std::move(*parsed);
}

}  // namespace korvel::util::cli
