// Start-up as a user meets it: the configuration file, the command line and
// the exit statuses of the real veyd.
#include <gtest/gtest.h>

#include "veyd/config/default_config.hpp"
#include "veyd_process.hpp"

namespace {

namespace fs = std::filesystem;
using veyd_process::file_mode;
using veyd_process::read_file;
using veyd_test::ChildOutcome;

class Veyd : public testing::Test {
protected:
    ChildOutcome run(std::vector<std::string> args) { return sandbox_.run(std::move(args)); }

    fs::path write(const std::string& name, std::string_view text) {
        const fs::path path = sandbox_.path(name);
        veyd_process::write_file(path, text);
        return path;
    }

    veyd_process::Sandbox sandbox_;
    fs::path home_ = sandbox_.home();
    fs::path default_path_ = sandbox_.default_config();
};

TEST_F(Veyd, FirstStartWritesTheDefaultFileAndOpensNoLog) {
    const ChildOutcome first = run({});
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.out, "Config file created in \"" + default_path_.string() +
                             "\". Please review it and try again.\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(default_path_), veyd2::default_config_text());
    EXPECT_EQ(file_mode(default_path_), 0600u);
    EXPECT_FALSE(fs::exists(home_ / ".local")) << "nothing is logged before the settings are read";

    const ChildOutcome second = run({"--gen-keypair"});
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.out.starts_with("Generated KeyPair:\n")) << second.out;
    EXPECT_EQ(second.err, "");
}

TEST_F(Veyd, KeyPairModeAlsoStopsAfterCreatingTheFile) {
    const ChildOutcome outcome = run({"--gen-keypair", "--config", "~/elsewhere/c.toml"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "Config file created in \"" + (home_ / "elsewhere" / "c.toml").string() +
                               "\". Please review it and try again.\n");
}

TEST_F(Veyd, ParseOrExitUsesTheRightStreamAndStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out_starts;
        const char* err_contains;
    };
    const Case cases[] = {
        {{"--help"}, 0, "veyd cli\n\nUsage: veyd [OPTIONS] [irc-tls-cert] [irc-tls-secret]\n", ""},
        {{"-h"}, 0, "veyd cli\n", ""},
        {{"-V"}, 0, "veyd 0.4.0\n", ""},
        {{"--version"}, 0, "veyd 0.4.0\n", ""},
        {{"--private-key", "x"}, 1, "", "--private-key"},
        {{"a", "b", "c"}, 1, "", "The following argument was not expected: c"},
        {{"--rpc", "127.0.0.1:25550"}, 1, "", "relative URL without a base"},
        {{"--config", "a", "--config", "b"}, 1, "", "--config"},
        {{"--slots", "4294967296"}, 1, "", "number too large to fit in target type"},
        {{"--autojoin", "\xff"}, 1, "", "UTF-8"},
        // A value that looks like an option is a missing value, not a file or channel name.
        {{"--config", "--gen-keypair"}, 1, "", "--config: 1 required"},
        {{"--autojoin", "--slots", "5"}, 1, "", "--autojoin: 1 required"},
        {{"--transports", "--localnet"}, 1, "", "--transports: 1 required"},
        {{"--slots", "-1"}, 1, "", "--slots: invalid digit found in string"},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = run(c.args);
        const auto name = testing::PrintToString(c.args);
        EXPECT_EQ(outcome.status, c.status) << name;
        EXPECT_TRUE(outcome.out.starts_with(c.out_starts)) << name << outcome.out;
        if (c.status == 0) {
            EXPECT_EQ(outcome.err, "") << name;
        } else {
            EXPECT_EQ(outcome.out, "") << name;
            EXPECT_NE(outcome.err.find(c.err_contains), std::string::npos) << name << outcome.err;
            EXPECT_NE(outcome.err.find("Usage: veyd [OPTIONS]"), std::string::npos) << name;
        }
    }
    EXPECT_FALSE(fs::exists(default_path_)) << "a refused command line touches no file";
    EXPECT_FALSE(fs::exists(sandbox_.path("--gen-keypair")));
}

TEST_F(Veyd, HelpShowsEveryOptionWithItsText) {
    const std::string help = run({"--help"}).out;
    for (const char* expected :
         {"--config <config>", "Sets a custom config file", "--rpc <rpc-listen>",
          "JSON-RPC listen URL [default: tcp://127.0.0.1:25550]", "--irc <irc-listen>",
          "IRC listen URL [default: tcp://127.0.0.1:6667]", "[irc-tls-cert]",
          "Optional TLS certificate file path if `irc_listen` uses TLS", "[irc-tls-secret]",
          "Optional TLS certificate key file path if `irc_listen` uses TLS", "--gen-keypair",
          "Generate a new NaCl keypair and exit", "-o <output>", "Path to save keypair in",
          "--autojoin <autojoin>...", "Autojoin channels", "--password <password>", "Password",
          "--accept <inbound>...", "P2P accept addresses node listens to for inbound connections",
          "--slots <outbound-connections>", "Outbound connection slots number",
          "--external-addr <external-addr>...",
          "P2P external addresses node advertises so other peers can reach us and connect to us, as "
          "long us inbound addresses are also configured",
          "--peers <peers>...", "Peer nodes to manually connect to", "--seeds <seeds>...",
          "Seed nodes to connect to for peers retrieval and/or advertising our own external address",
          "--transports <outbound-transports>...", "Prefered transports for outbound connections",
          "--localnet", "Allow localnet hosts", "--peer-discovery", "Enable peer discovery",
          "--channel-log", "Enable channel logging", "-v...", "Increase verbosity", "-h, --help",
          "Prints help information", "-V, --version", "Prints version information"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
}

TEST_F(Veyd, ConfigurationErrorsEndWithTheErrorLine) {
    const fs::path bad_toml = write("bad.toml", "verbose = 256\n");
    const fs::path syntax = write("syntax.toml", "[net\n");
    const fs::path transport = write("transport.toml", "[net]\noutbound_transports = [\"bogus\"]\n");
    const fs::path not_utf8 = write("latin1.toml", "topic = \"caf\xe9\"\n");
    const fs::path empty = write("empty.toml", "");
    fs::create_symlink(sandbox_.root() / "nowhere.toml", sandbox_.root() / "dangling.toml");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--config", bad_toml.string()},
         "Error: TomlDeserializeError(\"invalid value: integer `256`, expected an integer from 0 to 255 "
         "for key `verbose` at line 1 column 11\")\n"},
        {{"--config", transport.string()}, "Error: UnsupportedTransport(\"bogus\")\n"},
        {{"--config", not_utf8.string()}, "Error: Io(InvalidData)\n"},
        {{"--config", sandbox_.root().string()}, "Error: Io(IsADirectory)\n"},
        {{"--config", "dangling.toml"}, "Error: Io(AlreadyExists)\n"},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1) << c.args[1];
        EXPECT_EQ(outcome.out, "") << c.args[1];
        EXPECT_EQ(outcome.err, c.err) << c.args[1];
    }
    const ChildOutcome bad_syntax = run({"--config", syntax.string()});
    EXPECT_EQ(bad_syntax.status, 1);
    EXPECT_TRUE(bad_syntax.err.starts_with("Error: TomlDeserializeError(")) << bad_syntax.err;

    const ChildOutcome emptied = run({"--config", empty.string(), "--gen-keypair"});
    EXPECT_EQ(emptied.status, 0);
    EXPECT_EQ(read_file(empty), "") << "an existing file is never overwritten";
    EXPECT_FALSE(fs::exists(sandbox_.root() / "nowhere.toml"));
}

}  // namespace
