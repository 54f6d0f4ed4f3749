#include "veyd/config/default_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "veyd/config/settings.hpp"

namespace veyd2 {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

TEST(DefaultConfig, IsTheGoldenTextByteForByte) {
    std::ifstream in(VEYD_SOURCE_DIR "/tests/veyd/config/default_config.golden.toml", std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    const std::string_view text = default_config_text();
    EXPECT_EQ(text, golden.str());
    EXPECT_EQ(text.size(), 2649u);
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(text.find_first_of("\t\r"), std::string_view::npos);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 83u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool blank_at_end = i + 1 == 23 || i + 1 == 49;
        EXPECT_EQ(lines[i].ends_with(' '), blank_at_end) << "line " << i + 1;
    }
}

TEST(DefaultConfig, ReadsBackToItsActiveSettings) {
    const Args args = Args::from_toml(default_config_text(), Args::defaults({})).value();
    EXPECT_EQ(args.autojoin,
              (std::vector<std::string>{"#dev", "#memes", "#philosophy", "#markets", "#math", "#random"}));
    EXPECT_EQ(args.net.outbound_connections, 5u);
    ASSERT_EQ(args.net.seeds.size(), 2u);
    for (const korvel::Url& seed : args.net.seeds) {
        EXPECT_EQ(seed.scheme(), "tls");
        EXPECT_EQ(seed.port(), 25551);
        // Reserved: a default configuration never dials somebody's real host.
        EXPECT_TRUE(seed.str().ends_with(".invalid:25551")) << seed.str();
    }
    EXPECT_TRUE(args.net.peer_discovery);
    ASSERT_EQ(args.channels.size(), 1u);
    EXPECT_EQ(args.channels.at("#dev"), (settings::ChannelInfo{"Korvel Development HQ", std::nullopt, false, {}}));
    EXPECT_TRUE(args.contacts.empty());
    EXPECT_EQ(args.private_key, std::nullopt);
    EXPECT_EQ(args.password, std::nullopt);
    EXPECT_EQ(args.irc_tls_cert, std::nullopt);
    EXPECT_EQ(args.irc_tls_secret, std::nullopt);
    EXPECT_EQ(args.rpc_listen.str(), "tcp://127.0.0.1:25550");
    EXPECT_EQ(args.irc_listen.str(), "tcp://127.0.0.1:6667");
}

TEST(DefaultConfig, CommentedSettingsWorkWhenUncommented) {
    auto lines = lines_of(default_config_text());
    for (int n : {26, 66, 67, 69, 81, 83}) {
        ASSERT_TRUE(lines[n - 1].starts_with("#")) << n;
        lines[n - 1].erase(0, 1);
    }
    const Args args = Args::from_toml(join_lines(lines), Args::defaults({})).value();
    EXPECT_EQ(args.private_key, "Bv7Nc2QxRk9TdZ4mWs6YhJ3pLf8GuA5eKt1oXrEn2iMa");
    EXPECT_EQ(args.channels.at("#foo"),
              (settings::ChannelInfo{"Korvel Foo Stuff", "Hq3tWz8Rm2XbN5vKpJ7cY4dLs9FgA6eTuE1iMwPo2rVx", false, {}}));
    EXPECT_EQ(args.contacts.at("orvanel").pubkey, "Dm4Rw8Kq2Zt6Xn9Ps3Vb7Hc5Jy1Fg8Le4Ua2Ek6To9Wi");
}

}  // namespace
}  // namespace veyd2
