// Key-generation mode of the real veyd: the printed pair and the key file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "veyd/seal/base58.hpp"
#include "veyd_process.hpp"

namespace {

namespace fs = std::filesystem;
using veyd_process::file_mode;
using veyd_process::read_file;
using veyd_process::write_file;
using veyd_test::ChildOutcome;

// True when both texts are base58 of 32 bytes and the public key is the
// X25519 public key of the secret.
bool is_matching_pair(const std::string& public_key, const std::string& private_key) {
    const auto pub = veyd2::base58_decode(public_key);
    const auto secret = veyd2::base58_decode(private_key);
    // The length check must come before the derivation, because crypto_scalarmult_base reads 32
    // bytes from the secret whatever its real size. It also bounds the comparison below, which
    // reads as many bytes of derived as pub holds.
    if (!pub || !secret || pub->size() != 32 || secret->size() != 32) return false;
    unsigned char derived[crypto_scalarmult_BYTES];
    if (crypto_scalarmult_base(derived, secret->data()) != 0) return false;
    return std::equal(pub->begin(), pub->end(), derived);
}

class KeyGeneration : public testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, and sodium_init returns 1 when the library is already
        // initialised, so only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        write_file(config_, "");
        fs::create_directories(sandbox_.home() / "keys");
    }

    ChildOutcome run(std::vector<std::string> args) {
        // The config option goes in front of the caller's arguments: {"--gen-keypair"} becomes
        // --config <path> --gen-keypair.
        args.insert(args.begin(), {"--config", config_.string()});
        return sandbox_.run(std::move(args));
    }

    veyd_process::Sandbox sandbox_;
    fs::path config_ = sandbox_.path("veyd.toml");
};

TEST_F(KeyGeneration, PrintsAFreshMatchingPair) {
    const std::regex form(
        "Generated KeyPair:\nPublic key: ([1-9A-HJ-NP-Za-km-z]+)\nPrivate key: ([1-9A-HJ-NP-Za-km-z]+)\n");
    // Empty in round 0, where the inequality below holds trivially; round 1 compares against the
    // secret of round 0.
    std::string first_secret;
    for (int round = 0; round < 2; ++round) {
        const ChildOutcome outcome = run({"--gen-keypair"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        std::smatch keys;
        ASSERT_TRUE(std::regex_match(outcome.out, keys, form)) << outcome.out;
        EXPECT_TRUE(is_matching_pair(keys[1], keys[2])) << outcome.out;
        EXPECT_NE(keys[2].str(), first_secret) << "every run draws a new secret";
        first_secret = keys[2];
    }
}

TEST_F(KeyGeneration, OutputFileHoldsThePairForItsOwnerOnly) {
    const fs::path file = sandbox_.home() / "keys" / "pair.json";
    std::string previous;
    for (int round = 0; round < 2; ++round) {
        // The file is looked for under the sandbox home, so this passes only if the leading ~ is
        // resolved to that directory.
        const ChildOutcome outcome = run({"--gen-keypair", "-o", "~/keys/pair.json"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        const std::string text = read_file(file);
        EXPECT_EQ(file_mode(file), 0600u);
        // ordered_json keeps the keys in file order. Plain json would sort them, and private_key
        // would come first whatever the file says.
        const auto json = nlohmann::ordered_json::parse(text);
        ASSERT_EQ(json.size(), 2u) << text;
        EXPECT_EQ(json.begin().key(), "private_key") << text;
        // Dumping the parsed value again must give the same bytes, which also rules out a newline
        // at the end of the file.
        EXPECT_EQ(text, json.dump(2)) << "pretty-printed with two blanks";
        EXPECT_TRUE(is_matching_pair(json.at("public_key"), json.at("private_key"))) << text;
        EXPECT_NE(text, previous) << "a second run replaces the pair";
        previous = text;
    }
}

TEST_F(KeyGeneration, AnOpenFileForOthersIsClosedToThem) {
    const fs::path file = sandbox_.path("shared.json");
    write_file(file, "an older and longer text than any key pair file could ever be, by far");
    // A mode passed when opening a file applies only if the file is created, so an existing 0644
    // file shows whether the mode is tightened explicitly.
    fs::permissions(file, fs::perms(0644));
    ASSERT_EQ(run({"--gen-keypair", "-o", file.string()}).status, 0);
    EXPECT_EQ(file_mode(file), 0600u);
    EXPECT_TRUE(nlohmann::json::accept(read_file(file)));
}

TEST_F(KeyGeneration, OutputThatCannotBeWrittenIsTheErrorLine) {
    // The directory "no" is never created, hence NotFound. Standard output must stay empty, so the
    // pair is not printed as a fallback.
    const ChildOutcome outcome = run({"--gen-keypair", "-o", (sandbox_.root() / "no" / "k.json").string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Io(NotFound)\n");
}

}  // namespace
