#include "korvel/util/cli_args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace korvel::util::cli {
namespace {

// One argument of every kind.
Command test_command() {
    Command command("prog", "a test program", "1.2.3");
    command.add({.name = "single-arg", .long_name = "single", .kind = ArgKind::Single, .help = "One value"});
    command.add({.name = "with-default",
                 .long_name = "dflt",
                 .kind = ArgKind::Single,
                 .help = "Has a default",
                 .default_value = "fallback"});
    command.add({.name = "checked",
                 .long_name = "checked",
                 .kind = ArgKind::Single,
                 .help = "Must be ok",
                 .check = [](std::string_view v) -> std::optional<std::string> {
                     if (v == "ok") return std::nullopt;
                     return "not ok at all";
                 }});
    command.add({.name = "first", .kind = ArgKind::Positional, .help = "First position"});
    command.add({.name = "second", .kind = ArgKind::Positional, .help = "Second position"});
    command.add({.name = "switch", .long_name = "switch", .kind = ArgKind::Flag, .help = "On or off"});
    command.add({.name = "out", .short_name = 'o', .kind = ArgKind::Single, .help = "Short only"});
    command.add({.name = "many", .long_name = "many", .kind = ArgKind::Multi, .help = "Several"});
    command.add({.name = "verbose", .short_name = 'v', .kind = ArgKind::Count, .help = "Louder"});
    return command;
}

// What a parse found, as one comparable picture per argument name.
std::map<std::string, std::string> picture(const Matches& m) {
    std::map<std::string, std::string> p;
    for (const char* name :
         {"single-arg", "with-default", "checked", "first", "second", "switch", "out", "many", "verbose"}) {
        if (!m.given(name)) continue;
        std::string text = fmt::format("x{}", m.count(name));
        for (const std::string& v : m.values(name)) text += " " + v;
        p[name] = text;
    }
    return p;
}

TEST(CliParse, CollectsValuesByArgumentName) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> found;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--single", "a"}, {{"single-arg", "x1 a"}}},
        {{"--single=a,b"}, {{"single-arg", "x1 a,b"}}},
        {{"-o", "file"}, {{"out", "x1 file"}}},
        {{"-ofile"}, {{"out", "x1 file"}}},
        {{"--switch"}, {{"switch", "x1"}}},
        {{"-vvv", "-v"}, {{"verbose", "x4"}}},
        {{"p1"}, {{"first", "x1 p1"}}},
        {{"p1", "p2"}, {{"first", "x1 p1"}, {"second", "x1 p2"}}},
        // Greedy up to the next option, across occurrences, in order.
        {{"--many", "a", "b", "--many", "c"}, {{"many", "x3 a b c"}}},
        {{"--many", "a", "-v", "p1"}, {{"many", "x1 a"}, {"verbose", "x1"}, {"first", "x1 p1"}}},
        {{"--many", "a", "p1"}, {{"many", "x2 a p1"}}},
        {{"--many", "a,b"}, {{"many", "x1 a,b"}}},
        {{"--many", ""}, {{"many", "x1 "}}},
        {{"--checked", "ok"}, {{"checked", "x1 ok"}}},
        {{"--", "--single"}, {{"first", "x1 --single"}}},
    };
    const Command command = test_command();
    for (const Case& c : cases) {
        auto parsed = parse(command, c.args);
        ASSERT_TRUE(parsed) << parsed.error().text;
        EXPECT_EQ(picture(*parsed), c.found) << testing::PrintToString(c.args);
    }
}

TEST(CliParse, ADefaultIsAValueButNoOccurrence) {
    const Command command = test_command();
    auto absent = parse(command, {}).value();
    EXPECT_FALSE(absent.given("with-default"));
    EXPECT_EQ(absent.value("with-default"), "fallback");
    EXPECT_EQ(absent.value("single-arg"), std::nullopt);
    EXPECT_FALSE(absent.given("no-such-argument"));
    EXPECT_EQ(absent.count("no-such-argument"), 0u);
    const std::vector<std::string> args = {"--dflt", "fallback"};
    EXPECT_TRUE(parse(command, args).value().given("with-default"));
}

TEST(CliParse, CountsEveryLetterOfABundle) {
    const std::vector<std::string> args = {"-" + std::string(300, 'v')};
    EXPECT_EQ(parse(test_command(), args).value().count("verbose"), 300u);
}

TEST(CliParse, RefusesWhatTheDefinitionDoesNotAllow) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--nope"}, "The following argument was not expected: --nope"},
        {{"p1", "p2", "p3"}, "The following argument was not expected: p3"},
        {{"--single", "a", "--single", "b"}, "--single"},
        {{"--switch", "--switch"}, "--switch"},
        {{"--switch=false"}, "switch"},
        {{"--single"}, "--single"},
        {{"--many"}, "--many"},
        {{"--checked", "bad"}, "--checked: not ok at all"},
        {{"-x"}, "-x"},
        {{"--sing", "a"}, "--sing"},
        {{"\xff"}, "invalid UTF-8"},
        {{"--single", "a\xc3"}, "invalid UTF-8"},
    };
    const Command command = test_command();
    for (const Case& c : cases) {
        auto parsed = parse(command, c.args);
        ASSERT_FALSE(parsed) << testing::PrintToString(c.args);
        EXPECT_EQ(parsed.error().status, 1);
        const std::string& text = parsed.error().text;
        EXPECT_TRUE(text.starts_with("error: ")) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find(fmt::format("\n{}\n", command.usage())), std::string::npos) << text;
    }
}

// A word that begins with "-" after an option that takes a value is no value:
// the parse fails as it does when the option ends the line.
TEST(CliParse, AnOptionLookingWordIsAMissingValue) {
    Command command = test_command();
    command.add({.name = "number",
                 .long_name = "number",
                 .kind = ArgKind::Single,
                 .help = "A number",
                 .check = Check::number([](std::string_view v) -> std::optional<std::string> {
                     if (v == "7") return std::nullopt;
                     return "not seven";
                 })});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> same_as;
    };
    const Case refused[] = {
        {{"--single", "--switch"}, {"--single"}},
        {{"--single", "-v"}, {"--single"}},
        {{"--single", "-"}, {"--single"}},
        {{"--single", "-1"}, {"--single"}},
        {{"--single", "--"}, {"--single"}},
        {{"--many", "--switch", "a"}, {"--many"}},
        {{"--many", "a", "--many", "-v"}, {"--many"}},
        {{"-o", "--switch"}, {"-o"}},
        {{"-vo", "-v"}, {"-o"}},
        {{"--number", "-x"}, {"--number"}},
        {{"p1", "--single", "--number", "7"}, {"--single"}},
    };
    for (const Case& c : refused) {
        auto parsed = parse(command, c.args);
        ASSERT_FALSE(parsed) << testing::PrintToString(c.args);
        auto at_end = parse(command, c.same_as);
        ASSERT_FALSE(at_end);
        EXPECT_EQ(parsed.error().status, 1);
        EXPECT_EQ(parsed.error().text, at_end.error().text) << testing::PrintToString(c.args);
    }
    auto negative = parse(command, std::vector<std::string>{"--number", "-1"});
    ASSERT_FALSE(negative);
    EXPECT_NE(negative.error().text.find("--number: not seven"), std::string::npos)
        << "a number option reads -1 as its value and checks it";

    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> found;
    } accepted[] = {
        {{"--single=-a"}, {{"single-arg", "x1 -a"}}},
        {{"-o-a"}, {{"out", "x1 -a"}}},
        {{"--many=-a", "b"}, {{"many", "x2 -a b"}}},
        {{"--", "-p"}, {{"first", "x1 -p"}}},
        {{"--number", "7", "-v"}, {{"verbose", "x1"}}},
    };
    for (const auto& c : accepted) {
        auto parsed = parse(command, c.args);
        ASSERT_TRUE(parsed) << testing::PrintToString(c.args) << parsed.error().text;
        EXPECT_EQ(picture(*parsed), c.found) << testing::PrintToString(c.args);
    }
}

TEST(CliParse, HelpAndVersionEndWithStatusZero) {
    const Command command = test_command();
    for (const char* flag : {"-h", "--help"}) {
        const std::vector<std::string> args = {"--single", "a", flag};
        auto parsed = parse(command, args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().status, 0);
        EXPECT_EQ(parsed.error().text, command.help());
    }
    for (const char* flag : {"-V", "--version"}) {
        const std::vector<std::string> args = {flag};
        auto parsed = parse(command, args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().status, 0);
        EXPECT_EQ(parsed.error().text, "prog 1.2.3\n");
    }
}

TEST(CliHelp, ListsEveryArgumentWithItsPlaceholderAndDefault) {
    EXPECT_EQ(test_command().help(),
              "a test program\n"
              "\n"
              "Usage: prog [OPTIONS] [first] [second]\n"
              "\n"
              "Arguments:\n"
              "  [first]   First position\n"
              "  [second]  Second position\n"
              "\n"
              "Options:\n"
              "      --single <single-arg>  One value\n"
              "      --dflt <with-default>  Has a default [default: fallback]\n"
              "      --checked <checked>    Must be ok\n"
              "      --switch               On or off\n"
              "  -o <out>                   Short only\n"
              "      --many <many>...       Several\n"
              "  -v...                      Louder\n"
              "  -h, --help                 Prints help information\n"
              "  -V, --version              Prints version information\n");
}

}  // namespace
}  // namespace korvel::util::cli
