// Long replays and fast senders: a reading client is never dropped, a sender
// is held back to what its receivers read, and a line of one client waits
// behind at most one round of the others' lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "veyd/chat/current_time.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {
namespace {

using veyd_test::IrcHarness;
using veyd_test::IrcHarnessOptions;
using veyd_test::LineClient;

Args loopback_settings() {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse("tcp://127.0.0.1:0");
    return a;
}

std::string shown(const PrivMsgEvent& m) {
    return ":" + m.nick + "!anon@" + std::string(IRC_HOST) + " PRIVMSG " + m.target + " :" + m.text;
}

class BackPressureTest : public veyd_test::ExecutorTest {};

// Registration joins the six channels one after the other, and each join
// replays the whole table: 700 events per channel make 14,700 lines, more
// than the outgoing queue holds. The client reads them all, in order.
TEST_F(BackPressureTest, RegistrationReplaysAnUnconfirmedTableLongerThanTheQueue) {
    Args a = loopback_settings();
    a.autojoin = {"#dev", "#memes", "#philosophy", "#markets", "#math", "#random"};
    IrcHarness h(executor_, a);
    ASSERT_TRUE(h.port());
    const std::uint64_t now = get_current_time();
    std::vector<PrivMsgEvent> oldest_first;
    for (int i = 0; i < 4'200; ++i) {
        Event e;
        e.parent_hash = h.root();
        e.action = PrivMsgEvent{fmt::format("n{}", i), fmt::format("text {}", i), a.autojoin[i % 6]};
        e.timestamp = now - 4'200 + i;
        oldest_first.push_back(e.privmsg());
        h.add_unread(std::move(e));
    }
    LineClient c(*h.port());
    c.send("NICK reader");
    c.send("USER reader 0 * :reader");
    ASSERT_EQ(c.line(), ":anon!anon@veyd NICK reader");
    ASSERT_EQ(c.line(), ":korvel 001 reader :Let there be korv");
    std::set<std::string> joined;
    for (std::size_t k = 0; k < a.autojoin.size(); ++k) {
        const auto join = c.line();
        ASSERT_TRUE(join && join->starts_with(":reader!anon@veyd JOIN #")) << k;
        const std::string channel = join->substr(join->rfind(' ') + 1);
        joined.insert(channel);
        ASSERT_EQ(c.line(), fmt::format(":Korvel TOPIC {} :n/a", channel));
        for (const auto& m : oldest_first) {
            if (joined.contains(m.target)) {
                ASSERT_EQ(c.line(), shown(m)) << "after joining " << channel;
            }
        }
    }
    c.send("PING done");
    EXPECT_EQ(c.line(), "PONG done");
}

// One sender writing as fast as it can to ten receivers that read as fast as
// they can: the sender is held back to the slowest, nobody is dropped, and
// everyone gets every line in order.
TEST_F(BackPressureTest, ReadingClientsAreNeverDroppedHoweverFastTheSender) {
    // A small queue: were the sender not held back, the receivers would reach it.
    IrcHarnessOptions options;
    options.limits.max_outgoing_lines = 2'000;
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    LineClient talker(*h.port());
    talker.register_as("talker");
    talker.join("#a");
    std::vector<std::unique_ptr<LineClient>> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<LineClient>(*h.port()));
        readers.back()->register_as(fmt::format("r{}", i));
        readers.back()->join("#a");
    }
    // Three times what a queue holds, so that without back-pressure the queues overflow.
    const int messages = 6'000;
    std::string burst;
    for (int i = 0; i < messages; ++i) burst += "PRIVMSG #a :m" + std::to_string(i) + "\r\n";
    std::vector<int> in_order(readers.size(), 0);
    std::vector<std::thread> reading;
    for (std::size_t r = 0; r < readers.size(); ++r) {
        reading.emplace_back([&, r] {
            const std::string head = ":talker!anon@veyd PRIVMSG #a :m";
            while (in_order[r] < messages) {
                const auto l = readers[r]->line();
                if (!l || *l != head + std::to_string(in_order[r])) return;
                ++in_order[r];
            }
        });
    }
    std::thread writing([&] { talker.send_raw(burst); });
    for (auto& t : reading) t.join();
    writing.join();
    for (std::size_t r = 0; r < readers.size(); ++r) EXPECT_EQ(in_order[r], messages) << "reader " << r;
    talker.send("PING still");
    EXPECT_EQ(talker.line_with("PONG"), "PONG still");
}

// A client bursts; another writes one line while the burst goes on. Its line
// reaches a reader after at most the burst lines already on their way: those
// in the delivery window and in the burster's lane, not the whole burst.
TEST_F(BackPressureTest, AnHonestLineWaitsBehindOneRoundNotTheWholeBurst) {
    IrcHarnessOptions options;
    options.limits.local_messages_in_flight = 32;
    options.limits.pending_messages_per_client = 4;
    // A node slower than the burst, as with slow peers: the message task falls behind.
    options.broadcast_pause = std::chrono::microseconds(500);
    IrcHarness h(executor_, loopback_settings(), options);
    ASSERT_TRUE(h.port());
    LineClient burster(*h.port()), honest(*h.port()), reader(*h.port(), 4096);
    for (auto [c, nick] : {std::pair<LineClient*, const char*>{&burster, "burster"}, {&honest, "honest"},
                           {&reader, "reader"}}) {
        c->register_as(nick);
        c->join("#a");
    }
    const int burst_lines = 20'000;
    std::string burst;
    for (int i = 0; i < burst_lines; ++i) burst += "PRIVMSG #a :b" + std::to_string(i) + "\r\n";
    std::thread writing([&] { burster.send_raw(burst); });
    int before = 0;
    int after = 0;
    bool seen = false;
    while (const auto l = reader.line()) {
        if (*l == ":honest!anon@veyd PRIVMSG #a :me too") {
            seen = true;
            break;
        }
        if (++before == 200) honest.send("PRIVMSG #a :me too");
        if (before > 200) ++after;
    }
    EXPECT_TRUE(seen);
    // The window, the lane and what sits in the sockets; the burst is ten times more.
    EXPECT_LT(after, 2'000);
    burster.shutdown_both();
    writing.join();
}

}  // namespace
}  // namespace veyd2::irc
