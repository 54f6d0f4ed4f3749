#include "korvel/util/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvel::util::file {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SaveJsonFile : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "korvel-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SaveJsonFile, WritesKeyPairLayoutWithoutFinalLineFeed) {
    nlohmann::ordered_json pair;
    pair["private_key"] = "5Hue";
    pair["public_key"] = "3Kfx";
    ASSERT_TRUE(save_json_file(dir_ / "pair.json", pair).has_value());
    EXPECT_EQ(read_file(dir_ / "pair.json"),
              "{\n  \"private_key\": \"5Hue\",\n  \"public_key\": \"3Kfx\"\n}");
}

TEST_F(SaveJsonFile, IndentsNestedValuesAndKeepsEmptyOnesShort) {
    const auto value = nlohmann::json::parse(
        R"({"b": [1, {"c": null}], "a": {}, "e": [], "d": "\u00e9"})");
    ASSERT_TRUE(save_json_file(dir_ / "v.json", value).has_value());
    // nlohmann::json sorts keys; non-ASCII text is written as UTF-8.
    EXPECT_EQ(read_file(dir_ / "v.json"),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"c\": null\n"
              "    }\n"
              "  ],\n"
              "  \"d\": \"\xc3\xa9\",\n"
              "  \"e\": []\n"
              "}");
}

TEST_F(SaveJsonFile, ReplacesALongerFileAndKeepsItsMode) {
    const fs::path path = dir_ / "old.json";
    std::ofstream(path) << std::string(100, 'x');
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(save_json_file(path, nlohmann::json::array()).has_value());
    EXPECT_EQ(read_file(path), "[]");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
}

TEST_F(SaveJsonFile, CreatesANewFileForItsOwnerOnly) {
    const fs::path path = dir_ / "new.json";
    const mode_t old_mask = ::umask(0);
    const auto saved = save_json_file(path, nlohmann::json::object());
    ::umask(old_mask);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

TEST_F(SaveJsonFile, FailsWithNotFoundInAMissingFolderAndCreatesNothing) {
    const auto saved = save_json_file(dir_ / "missing" / "pair.json", nlohmann::json::object());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().io_kind(), IoErrorKind::NotFound);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveJsonFile, RefusesASymbolicLinkAsTheFileAndLeavesItsTargetAlone) {
    const fs::path target = dir_ / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir_ / "link.json");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.json");
    for (const char* name : {"link.json", "dangling.json"}) {
        const auto saved = save_json_file(dir_ / name, nlohmann::json::object());
        ASSERT_FALSE(saved.has_value()) << name;
        EXPECT_EQ(saved.error().io_kind(), IoErrorKind::FilesystemLoop) << name;
    }
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(SaveJsonFile, ReportsAValueThatIsNotValidJsonTextAsCodecError) {
    const auto saved = save_json_file(dir_ / "bad.json", nlohmann::json("\xff"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().tag(), ErrorTag::JsonCodecError);
}

TEST_F(SaveJsonFile, ReportsAFailedWriteAsCodecError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto saved = save_json_file("/dev/full", nlohmann::json::object());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().tag(), ErrorTag::JsonCodecError);
}

TEST_F(SaveJsonFile, RefusesAPathWithANulByte) {
    const auto saved = save_json_file(dir_.string() + std::string("/a\0b", 4), nlohmann::json());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().io_kind(), IoErrorKind::InvalidInput);
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace korvel::util::file
