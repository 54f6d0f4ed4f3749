/*
 * Checks that a generated KeyPair holds matching base58 keys, that its text and JSON forms are
 * stable, and that save_keypair writes the JSON with owner-only access.
 */
#include "veyd/seal/keypair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.hpp"
#include "veyd/seal/base58.hpp"

namespace veyd2 {
namespace {

TEST(KeyPairTest, PublicKeyBelongsToThePrivateKey) {
    const KeyPair pair = KeyPair::generate();
    const auto secret = parse_priv(pair.private_key);
    ASSERT_TRUE(secret);
    EXPECT_EQ(pair.public_key, base58_encode(public_key_of(*secret)));
    EXPECT_NE(KeyPair::generate(), pair);
}

TEST(KeyPairTest, TextAndJsonForms) {
    const KeyPair pair{"PRIV", "PUB"};
    EXPECT_EQ(pair.to_string(), "Public key: PUB\nPrivate key: PRIV");
    EXPECT_EQ(pair.to_json().dump(), R"({"private_key":"PRIV","public_key":"PUB"})");
}

TEST(KeyPairTest, FileHoldsTheJsonFormReadableByTheOwnerOnly) {
    veyd_test::TempDir dir;
    const auto path = dir.path() / "keys.json";
    const KeyPair pair{"PRIV", "PUB"};
    ASSERT_TRUE(save_keypair(path, pair));

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The file is indented by two spaces and has no final newline, unlike the compact dump above.
    EXPECT_EQ(text.str(), "{\n  \"private_key\": \"PRIV\",\n  \"public_key\": \"PUB\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace veyd2
