// What an unregistered connection may cost: a wrong password is answered
// only after a pause, one address holds a bounded number of unregistered
// connections, and a connection that does not register in time is closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"
#include "veyd/irc/constants.hpp"

namespace veyd2::irc {
namespace {

using korvel::log::Level;
using veyd_test::IrcHarness;
using veyd_test::IrcHarnessOptions;
using veyd_test::LineClient;

constexpr const char* kClientTarget = "veyd2::irc::client";

Args loopback_settings() {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    return a;
}

class AdmissionTest : public veyd_test::ExecutorTest {};

TEST_F(AdmissionTest, WrongPasswordClosesOnlyAfterThePause) {
    Args a = loopback_settings();
    a.password = "s3cret";
    for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(1))}) {
        IrcHarnessOptions options;
        options.limits.wrong_password_delay = pause;
        IrcHarness h(executor_, a, options);
        ASSERT_TRUE(h.port());
        veyd_test::LogCapture logs(Level::Warn);
        LineClient guesser(*h.port());
        guesser.send("PASS guess");
        ASSERT_TRUE(logs.wait_for(Level::Warn, kClientTarget,
                                  "[CLIENT " + guesser.local_address() + "] Close connection"));
        if (pause.count() == 0) {
            EXPECT_TRUE(guesser.closed());
            continue;
        }
        // Another client's round trip: the time the connection would have taken to close.
        LineClient other(*h.port());
        other.send("PING x");
        EXPECT_EQ(other.line(), "PONG x");
        EXPECT_FALSE(guesser.closed_by_now());
    }
}

TEST_F(AdmissionTest, OneAddressHoldsABoundedNumberOfUnregisteredConnections) {
    IrcHarness h(executor_, loopback_settings());
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(Level::Debug);
    std::vector<std::unique_ptr<LineClient>> waiting;
    for (std::size_t i = 0; i < MAX_UNREGISTERED_PER_ADDRESS; ++i) {
        waiting.push_back(std::make_unique<LineClient>(*h.port()));
        waiting.back()->send("PING " + std::to_string(i));
        ASSERT_EQ(waiting.back()->line(), "PONG " + std::to_string(i));
    }
    LineClient refused(*h.port());
    EXPECT_TRUE(refused.closed());
    EXPECT_TRUE(logs.wait_for(Level::Debug, "veyd2::irc",
                              "[IRC SERVER] Too many unregistered connections from 127.0.0.1, closing " +
                                  refused.local_address()));
    // A registered client no longer counts; its place goes to the next.
    waiting[0]->register_as("first");
    auto admitted = std::make_unique<LineClient>(*h.port());
    admitted->send("PING again");
    EXPECT_EQ(admitted->line(), "PONG again");
    EXPECT_TRUE(LineClient(*h.port()).closed());
    // Nor does one that has gone, once its connection is closed.
    const std::string gone = waiting[1]->local_address();
    waiting[1].reset();
    ASSERT_TRUE(logs.wait_for(Level::Warn, kClientTarget, "[CLIENT " + gone + "] Close connection"));
    bool again = false;
    for (int attempt = 0; attempt < 1'000 && !again; ++attempt) {
        LineClient next(*h.port());
        next.send("PING next");
        again = next.line() == "PONG next";
    }
    EXPECT_TRUE(again);
    waiting[0]->send("PING registered");
    EXPECT_EQ(waiting[0]->line_with("PONG"), "PONG registered");
}

TEST_F(AdmissionTest, ConnectionNotRegisteredInTimeIsClosed) {
    IrcHarnessOptions options;
    options.limits.registration_timeout = std::chrono::seconds(2);
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(Level::Debug);
    LineClient registered(*h.port());
    registered.register_as("quick");
    LineClient idle(*h.port());
    idle.send("NICK slow");
    EXPECT_TRUE(idle.closed());
    const std::string tag = "[CLIENT " + idle.local_address() + "] ";
    EXPECT_TRUE(logs.wait_for(Level::Debug, kClientTarget, tag + "Not registered in time, closing the connection"));
    EXPECT_TRUE(logs.wait_for(Level::Warn, kClientTarget, tag + "Close connection"));
    // The registered client connected earlier, so its own time is up too.
    registered.send("PING alive");
    EXPECT_EQ(registered.line(), "PONG alive");
}

}  // namespace
}  // namespace veyd2::irc
