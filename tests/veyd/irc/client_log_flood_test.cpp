// A client that sends unknown commands as fast as it can: its warning is
// written ten times a second, with a bounded excerpt of the command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "korvel/log/constants.hpp"
#include "korvel/log/log.hpp"
#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"

namespace veyd2::irc {
namespace {

using korvel::log::Level;
using veyd_test::CapturedRecord;
using veyd_test::IrcHarness;
using veyd_test::LineClient;

// Every line of the test falls in one window of the rate limits.
std::chrono::steady_clock::time_point frozen() { return std::chrono::steady_clock::time_point{}; }

class ClientLogFloodTest : public veyd_test::ExecutorTest {};

TEST_F(ClientLogFloodTest, UnknownCommandsAreLoggedTenTimesWithTheirCount) {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    IrcHarness h(executor_, a);
    ASSERT_TRUE(h.port());
    LineClient c(*h.port());
    c.register_as("flooder");
    veyd_test::LogCapture logs(Level::Info, frozen);
    const std::string tag = "[CLIENT " + c.local_address() + "] ";
    const std::string long_command(1000, 'X');
    c.send(long_command + " x");
    for (int i = 1; i < 30; ++i) c.send("FOO" + std::to_string(i) + " x");
    c.send("PING done");
    ASSERT_TRUE(c.line_with("PONG done"));
    korvel::log::flush();

    std::vector<CapturedRecord> warnings;
    for (const auto& r : logs.records()) {
        if (r.level == Level::Warn) warnings.push_back(r);
    }
    ASSERT_EQ(warnings.size(), 11u);
    const std::string shown = std::string(korvel::log::kExcerptBytes, 'X') + " ... (744 more bytes)";
    EXPECT_EQ(warnings[0], (CapturedRecord{Level::Warn, "veyd2::irc::client",
                                           tag + "Unimplemented `" + shown + "` command"}));
    EXPECT_EQ(warnings[9].message, tag + "Unimplemented `FOO9` command");
    EXPECT_EQ(warnings[10], (CapturedRecord{Level::Warn, "veyd2::irc::client", "(20 similar lines suppressed)"}));
}

}  // namespace
}  // namespace veyd2::irc
