/*
 * Ends connections to a running server in different ways and compares the log lines each one
 * leaves, by level, text and order. A capture is opened before the cause is set off, and its
 * records are read only once the client sees its socket closed, when they are complete. Records
 * are picked by a tag holding the client's local address, which keeps other connections out. One
 * test walks through a table of causes, the other leaves a client that does not read until the
 * server gives up on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"

namespace veyd2::irc {
namespace {

using korvel::log::Level;
using veyd_test::CapturedRecord;
using veyd_test::IrcHarness;
using veyd_test::LineClient;

constexpr const char* kClientTarget = "veyd2::irc::client";

Args settings_with_password() {
    Args a = Args::defaults({});
    // Port 0 lets the system pick a free port, which the harness then reports through port().
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    // Without a password the wrong PASS and the early USER would not end the connection.
    a.password = "s3cret";
    return a;
}

// What ends the connection, and the client's log lines from its last handled
// line on (after "tag": the rest of each line).
struct Ending {
    const char* cause;
    std::function<void(LineClient&)> act;
    std::vector<std::pair<Level, std::string>> lines;
};

class ConnectionEndLogTest : public veyd_test::ExecutorTest {};

TEST_F(ConnectionEndLogTest, EachCauseLeavesItsLinesInOrder) {
    // Shared by three causes that look alike in the log: a closed stream, an unfinished last line
    // and an empty line.
    const std::vector<std::pair<Level, std::string>> stream_end{
        {Level::Warn, "Connection error: Channel stopped"},
        {Level::Error, "Process line failed: Channel stopped"},
        {Level::Warn, "Close connection"}};
    // A Process msg entry marks a line that reached command handling; causes without one ended
    // before that. PASS is logged without its argument, so the guess stays out of the log. Invalid
    // UTF-8 ends in the read step and skips the two lines about the stopped channel.
    const std::vector<Ending> endings{
        {"end of stream", [](LineClient& c) { c.shutdown_send(); }, stream_end},
        {"final line without LF",
         [](LineClient& c) {
             // With no line ending this PING is not handled, hence no Process msg entry for it.
             c.send_raw("PING x");
             c.shutdown_send();
         },
         stream_end},
        {"empty line", [](LineClient& c) { c.send(""); }, stream_end},
        {"QUIT",
         [](LineClient& c) { c.send("QUIT :bye"); },
         {{Level::Info, "Process msg: QUIT :bye"},
          {Level::Warn, "Connection error: Network service stopped"},
          {Level::Error, "Process line failed: Channel stopped"},
          {Level::Warn, "Close connection"}}},
        {"wrong password, never logged",
         [](LineClient& c) { c.send("PASS guess"); },
         {{Level::Info, "Process msg: PASS"},
          {Level::Warn, "Password is not correct!"},
          {Level::Warn, "Connection error: Network service stopped"},
          {Level::Error, "Process line failed: Channel stopped"},
          {Level::Warn, "Close connection"}}},
        {"USER before PASS",
         [](LineClient& c) { c.send("USER u 0 * :u"); },
         {{Level::Info, "Process msg: USER u 0 * :u"},
          {Level::Warn, "Password is required"},
          {Level::Warn, "Connection error: Network service stopped"},
          {Level::Error, "Process line failed: Channel stopped"},
          {Level::Warn, "Close connection"}}},
        {"command without its parameter",
         [](LineClient& c) { c.send("NICK"); },
         {{Level::Info, "Process msg: NICK"},
          {Level::Warn, "Connection error: Malformed packet"},
          {Level::Error, "Process line failed: Channel stopped"},
          {Level::Warn, "Close connection"}}},
        {"bytes that are not UTF-8",
         [](LineClient& c) { c.send_raw("PING \xff\r\n"); },
         {{Level::Error, "Read line error: stream did not contain valid UTF-8"},
          {Level::Warn, "Close connection"}}},
        {"line past the input cap",
         [](LineClient& c) { c.send_raw(std::string(1 << 20, 'x')); },
         {{Level::Warn, "Connection error: Malformed packet"},
          {Level::Error, "Process line failed: Channel stopped"},
          {Level::Warn, "Close connection"}}},
    };

    IrcHarness h(executor_, settings_with_password());
    ASSERT_TRUE(h.port());
    for (const auto& ending : endings) {
        // A fresh capture for each cause, while the one server carries on through all of them.
        veyd_test::LogCapture logs(Level::Info);
        LineClient c(*h.port());
        const std::string tag = "[CLIENT " + c.local_address() + "] ";
        ending.act(c);
        // The server closes the socket only after its last log line.
        ASSERT_TRUE(c.closed()) << ending.cause;
        std::vector<std::pair<Level, std::string>> got;
        for (const auto& r : logs.records()) {
            if (r.target == kClientTarget && r.message.starts_with(tag)) {
                got.emplace_back(r.level, r.message.substr(tag.size()));
            }
        }
        // Whole lists are compared, so an extra or missing line fails as well as a changed one.
        EXPECT_EQ(got, ending.lines) << ending.cause;
    }
}

TEST_F(ConnectionEndLogTest, UndeliverableMessageEndsWithProcessMsg) {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    veyd_test::IrcHarnessOptions options;
    // Shortens the wait before a client that does not read is dropped, which bounds the time this
    // test takes.
    options.limits.stalled_reader_timeout = std::chrono::milliseconds(500);
    IrcHarness h(executor_, a, options);
    ASSERT_TRUE(h.port());
    LineClient sleeper(*h.port(), 4096), talker(*h.port());
    for (auto* c : {&sleeper, &talker}) {
        c->register_as(c == &sleeper ? "sleeper" : "talker");
        c->send("JOIN #a");
        // Both must be in #a before the burst: the talker's messages are not handed on otherwise,
        // nor are they shown to the sleeper.
        ASSERT_TRUE(c->line_with("TOPIC #a"));
    }
    // Starting at Warn keeps the Info line of each handled command out of the capture.
    veyd_test::LogCapture logs(Level::Warn);
    const std::string tag = "[CLIENT " + sleeper.local_address() + "] ";
    // Far more than the sleeper's socket buffers and the delivery window hold.
    const std::string line = "PRIVMSG #a :" + std::string(1000, 'y') + "\r\n";
    std::string burst;
    // Each line is 12 + 1000 + 2 = 1014 bytes, so the burst comes to about 12 MB.
    for (int i = 0; i < 12'000; ++i) burst += line;
    talker.send_raw(burst);
    ASSERT_TRUE(sleeper.closed());
    std::vector<CapturedRecord> got;
    for (const auto& r : logs.records()) {
        if (r.message.starts_with(tag)) got.push_back(r);
    }
    // The failure arises while delivering to the client, not while reading from it, so Process msg
    // appears at Error level and no Process line failed entry follows.
    EXPECT_EQ(got, (std::vector<CapturedRecord>{
                       {Level::Error, kClientTarget,
                        tag + "Process msg: client stopped reading: outgoing queue full"},
                       {Level::Warn, kClientTarget, tag + "Close connection"}}));
}

}  // namespace
}  // namespace veyd2::irc
