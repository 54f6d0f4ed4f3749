#include "korvel/util/spawn_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace korvel::util::cli {
namespace {

namespace fs = std::filesystem;
using veyd_test::run_in_child;

constexpr std::string_view kText = "# the default\nkey = 1\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs spawn_config in a child, which reports a returned failure as
// status 3 with the error's debug form on standard error.
veyd_test::ChildOutcome spawn(const fs::path& path) {
    return run_in_child([&] {
        auto result = spawn_config(path, kText);
        if (!result) {
            std::fputs(result.error().debug().c_str(), stderr);
            std::_Exit(3);
        }
    });
}

TEST(SpawnConfig, CreatesFoldersAndFileThenExitsWithTwo) {
    veyd_test::TempDir dir;
    const fs::path path = dir.path() / "a" / "b" / "veyd_config.toml";
    const auto outcome = spawn(path);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "Config file created in \"" + path.string() +
                               "\". Please review it and try again.\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(path), kText);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SpawnConfig, QuotesUnusualCharactersOfThePath) {
    veyd_test::TempDir dir;
    const fs::path path = dir.path() / "say \"hi\"";
    const auto outcome = spawn(path);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "Config file created in \"" + dir.path().string() +
                               "/say \\\"hi\\\"\". Please review it and try again.\n");
}

TEST(SpawnConfig, ABareFileNameIsCreatedInTheWorkingDirectory) {
    veyd_test::TempDir dir;
    const auto outcome = run_in_child([&] {
        if (::chdir(dir.path().c_str()) != 0) std::_Exit(4);
        (void)spawn_config("bare.toml", kText);
        std::_Exit(5);
    });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "Config file created in \"bare.toml\". Please review it and try again.\n");
    EXPECT_EQ(read_file(dir.path() / "bare.toml"), kText);
}

TEST(SpawnConfig, LeavesWhateverExistsUntouched) {
    veyd_test::TempDir dir;
    const fs::path empty = dir.path() / "empty.toml";
    std::ofstream(empty).close();
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    for (const fs::path& path : {empty, folder}) {
        const auto outcome = spawn(path);
        EXPECT_EQ(outcome.status, 0) << path;
        EXPECT_EQ(outcome.out, "") << path;
    }
    EXPECT_EQ(read_file(empty), "");
}

TEST(SpawnConfig, NeverWritesThroughADanglingSymlink) {
    veyd_test::TempDir dir;
    const fs::path link = dir.path() / "veyd_config.toml";
    const fs::path target = dir.path() / "elsewhere.toml";
    fs::create_symlink(target, link);
    const auto outcome = spawn(link);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "Io(AlreadyExists)");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(target));
}

TEST(SpawnConfig, ReturnsIoWhenTheFolderCannotBeMade) {
    veyd_test::TempDir dir;
    const fs::path file = dir.path() / "plain-file";
    std::ofstream(file).close();
    const auto outcome = spawn(file / "sub" / "veyd_config.toml");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_TRUE(outcome.err.starts_with("Io(")) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

}  // namespace
}  // namespace korvel::util::cli
