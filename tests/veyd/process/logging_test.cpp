// Where the log goes: KORVEL_LOG or the default file, truncated at every start.
#include <gtest/gtest.h>

#include "veyd_process.hpp"

namespace {

namespace fs = std::filesystem;
using veyd_process::file_mode;
using veyd_process::read_file;
using veyd_process::write_file;
using veyd_test::ChildOutcome;

class Logging : public testing::Test {
protected:
    void SetUp() override { write_file(config_, ""); }

    // Key-generation mode: the log is set up, then the process ends at once.
    ChildOutcome run(veyd_test::EnvChanges env = {}) {
        return sandbox_.run({"--config", config_.string(), "--gen-keypair"}, std::move(env));
    }

    veyd_process::Sandbox sandbox_;
    fs::path config_ = sandbox_.path("veyd.toml");
};

TEST_F(Logging, DefaultFileIsCreatedForItsOwnerAndTruncatedAtEveryStart) {
    ASSERT_EQ(run().status, 0);
    const fs::path log = sandbox_.default_log();
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(file_mode(log), 0600u);

    write_file(log, "left from an earlier run\n");
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(read_file(log), "");
}

TEST_F(Logging, KorvelLogNamesTheFileAndTheDefaultFolderIsLeftAlone) {
    const struct {
        const char* value;
        fs::path file;
    } cases[] = {
        {"~/given.log", sandbox_.home() / "given.log"},
        {nullptr, sandbox_.path("plain.log")},
    };
    fs::create_directories(sandbox_.home());
    for (const auto& c : cases) {
        const std::string value = c.value != nullptr ? std::string(c.value) : c.file.string();
        write_file(c.file, "old");
        const ChildOutcome outcome = run({{"KORVEL_LOG", value}});
        EXPECT_EQ(outcome.status, 0) << value << outcome.err;
        EXPECT_EQ(read_file(c.file), "") << value;
    }
    const fs::path fresh = sandbox_.path("fresh.log");
    ASSERT_EQ(run({{"KORVEL_LOG", fresh.string()}}).status, 0);
    EXPECT_EQ(file_mode(fresh), 0600u);
    EXPECT_FALSE(fs::exists(sandbox_.home() / ".local"));
}

TEST_F(Logging, KorvelLogThatCannotBeOpenedEndsStartUp) {
    const struct {
        std::string value;
        std::string err;
    } cases[] = {
        {(sandbox_.root() / "missing" / "veyd.log").string(), "Error: Io(NotFound)\n"},
        {"", "Error: Io(NotFound)\n"},
        {sandbox_.root().string(), "Error: Io(IsADirectory)\n"},
    };
    for (const auto& c : cases) {
        const ChildOutcome outcome = run({{"KORVEL_LOG", c.value}});
        EXPECT_EQ(outcome.status, 1) << c.value;
        EXPECT_EQ(outcome.out, "") << c.value << ": no key pair once the log has failed";
        EXPECT_EQ(outcome.err, c.err) << c.value;
    }
    EXPECT_FALSE(fs::exists(sandbox_.root() / "missing")) << "the folder of KORVEL_LOG is not made";
    EXPECT_FALSE(fs::exists(sandbox_.home() / ".local"));
}

TEST_F(Logging, KorvelLogThatIsNotUtf8CountsAsUnset) {
    ASSERT_EQ(run({{"KORVEL_LOG", "\xff.log"}}).status, 0);
    EXPECT_TRUE(fs::exists(sandbox_.default_log()));
    EXPECT_FALSE(fs::exists(sandbox_.root() / "\xff.log"));
}

// As under `veyd | head -c 10`: every terminal line fails once the reader is
// gone. The lines are dropped; the daemon serves, logs to its file and stops
// as usual.
TEST(BrokenTerminal, TheDaemonRunsOnWithoutItsStandardOutput) {
    veyd_process::Sandbox sandbox;
    veyd_process::Daemon daemon(sandbox, veyd_process::daemon_config(), {}, {}, veyd_test::Stdout::Broken);
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();
    auto client = veyd_test::LoopbackClient::connect(veyd_process::kRpcAddress, daemon.rpc_port);
    ASSERT_TRUE(client);
    client->send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})");
    EXPECT_EQ(veyd_process::read_json_reply(*client), R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    ASSERT_EQ(::kill(daemon.process().pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.process().wait_exit(), 0) << daemon.process().output();
    const std::string log = read_file(daemon.log_file());
    EXPECT_NE(log.find("JSON-RPC server accepted connection from "), std::string::npos) << log;
    EXPECT_NE(log.find("Caught termination signal, cleaning up and exiting..."), std::string::npos) << log;
}

}  // namespace
