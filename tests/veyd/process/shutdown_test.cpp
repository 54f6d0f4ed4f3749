// Ending a running veyd with a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include "veyd_process.hpp"

namespace {

using veyd_process::Daemon;
using veyd_test::LoopbackClient;

constexpr std::string_view kSignalLine = "veyd: veyd start Exit Signal\n";
constexpr std::string_view kCleanupLine = "veyd2: Caught termination signal, cleaning up and exiting...\n";
constexpr std::string_view kColourStart = "\x1b[";

bool listens(const char* address, std::uint16_t port) {
    return LoopbackClient::connect(address, port).has_value();
}

// Each case also pins one terminal set-up and one log level: both sinks share the level.
TEST(Shutdown, EachSignalEndsTheDaemonWithStatusZero) {
    const struct {
        int signo;
        const char* term;
        std::optional<std::string> no_color;
        bool colour;
        std::vector<std::string> args;
    } cases[] = {
        {SIGINT, "dumb", std::nullopt, false, {}},
        {SIGTERM, "xterm", "1", false, {"-v"}},
        {SIGHUP, "xterm", std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signo));
        veyd_process::Sandbox sandbox;
        Daemon daemon(sandbox, veyd_process::daemon_config(), {{"TERM", c.term}, {"NO_COLOR", c.no_color}},
                      c.args);
        ASSERT_TRUE(daemon.ready()) << daemon.process().output();
        ASSERT_EQ(::kill(daemon.process().pid(), c.signo), 0);
        EXPECT_EQ(daemon.process().wait_exit(), 0);

        const std::string out = daemon.process().output();
        const auto signal_line = out.find(kSignalLine);
        const auto carriage_return = out.find('\r', signal_line);
        const auto cleanup_line = out.find(kCleanupLine, carriage_return);
        EXPECT_NE(signal_line, std::string::npos) << out;
        EXPECT_NE(carriage_return, std::string::npos) << out;
        EXPECT_NE(cleanup_line, std::string::npos) << out;
        EXPECT_EQ(out.find(kColourStart) != std::string::npos, c.colour) << out;

        const std::string log = veyd_process::read_file(daemon.log_file());
        EXPECT_NE(log.find(kSignalLine), std::string::npos) << log;
        EXPECT_NE(log.find(kCleanupLine), std::string::npos) << log;
        EXPECT_EQ(log.find(kColourStart), std::string::npos) << "the file never gets colour";
        const bool debug = !c.args.empty();
        EXPECT_EQ(out.find("[DEBUG]") != std::string::npos, debug) << out;
        EXPECT_EQ(log.find("[DEBUG]") != std::string::npos, debug) << log;

        EXPECT_FALSE(listens(veyd_process::kRpcAddress, daemon.rpc_port));
        EXPECT_FALSE(listens(veyd_process::kIrcAddress, daemon.irc_port));
        EXPECT_FALSE(listens(veyd_process::kP2pAddress, daemon.p2p_port));
    }
}

TEST(Shutdown, ASecondSignalDuringShutdownChangesNothing) {
    veyd_process::Sandbox sandbox;
    Daemon daemon(sandbox);
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();
    ASSERT_EQ(::kill(daemon.process().pid(), SIGINT), 0);
    ASSERT_EQ(::kill(daemon.process().pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.process().wait_exit(), 0);
    const std::string out = daemon.process().output();
    EXPECT_EQ(out.find(kCleanupLine), out.rfind(kCleanupLine)) << "one shutdown only\n" << out;
}

}  // namespace
