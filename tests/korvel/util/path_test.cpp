#include "korvel/util/path.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace korvel::util::path {
namespace {

using veyd_test::ScopedEnv;

// A user id that no password-database entry has.
std::optional<uid_t> unused_uid() {
    for (uid_t uid = 54321; uid < 54421; ++uid) {
        if (::getpwuid(uid) == nullptr) return uid;
    }
    return std::nullopt;
}

TEST(ExpandPath, ExpandsALeadingTildeOnly) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    struct Case {
        const char* text;
        const char* expanded;
    };
    const Case cases[] = {
        {"~/x/y", "/home/u/x/y"}, {"~", "/home/u"},          {"~other/x", "/home/u"},
        {"~/", "/home/u/"},       {"~//etc", "/etc"},        {"x/~/y", "x/~/y"},
        {"", ""},                 {"/abs/path", "/abs/path"},
    };
    for (const Case& c : cases) {
        auto path = expand_path(c.text);
        ASSERT_TRUE(path) << c.text;
        EXPECT_EQ(path->native(), c.expanded) << c.text;
    }
}

TEST(HomeDir, EmptyHomeFallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
        GTEST_SKIP() << "this user has no home directory entry";
    }
    const std::string expected = entry->pw_dir;
    ScopedEnv env;
    env.set("HOME", "");
    EXPECT_EQ(home_dir(), std::filesystem::path(expected));
    env.set("HOME", std::nullopt);
    EXPECT_EQ(home_dir(), std::filesystem::path(expected));
}

TEST(ConfigPath, OnlyAnAbsoluteXdgConfigHomeCounts) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    struct Case {
        std::optional<std::string> xdg;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/cfg", "/tmp/cfg/korvel/veyd_config.toml"},
        {"relative/dir", "/home/u/.config/korvel/veyd_config.toml"},
        {"", "/home/u/.config/korvel/veyd_config.toml"},
        {std::nullopt, "/home/u/.config/korvel/veyd_config.toml"},
    };
    for (const Case& c : cases) {
        env.set("XDG_CONFIG_HOME", c.xdg);
        auto path = get_config_path(std::nullopt, "veyd_config.toml");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->native(), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(ConfigPath, AnExplicitPathIsExpandedAndIgnoresTheConfigDir) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(get_config_path("~/my.toml", "veyd_config.toml")->native(), "/home/u/my.toml");
    EXPECT_EQ(get_config_path("my.toml", "veyd_config.toml")->native(), "my.toml");
    EXPECT_EQ(join_config_path("/abs/name.toml")->native(), "/abs/name.toml");
}

// Without HOME and without a password-database entry there is no home: needs
// a user id to switch to, so it runs as root in a child process.
TEST(ExpandPath, FailsWithoutAnyHomeDirectory) {
    const auto uid = unused_uid();
    if (::geteuid() != 0 || !uid) GTEST_SKIP() << "needs root to become a user without an entry";
    const auto outcome = veyd_test::run_in_child([&] {
        if (::setuid(*uid) != 0) std::_Exit(10);
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (home_dir() || config_dir()) std::_Exit(11);
        auto tilde = expand_path("~/x");
        if (tilde || tilde.error().display() != "Could not fetch path for home directory") std::_Exit(12);
        if (tilde.error().tag() != ErrorTag::Custom) std::_Exit(13);
        if (expand_path("plain/x").value().native() != "plain/x") std::_Exit(14);
        if (get_config_path(std::nullopt, "veyd_config.toml").value().native() !=
            "korvel/veyd_config.toml") {
            std::_Exit(15);
        }
    });
    EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace korvel::util::path
