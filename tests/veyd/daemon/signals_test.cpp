#include "veyd/daemon/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>

#include "korvel/rpc/rpc_testing.hpp"
#include "support/executor_fixture.hpp"

namespace veyd2 {
namespace {

using korvel::rpc::testing::LogWaiter;
using veyd_test::CapturedRecord;

class ShutdownQueueTest : public veyd_test::ExecutorTest {};

TEST_F(ShutdownQueueTest, HoldsOneRequestAndMakesTheSenderWaitForRoom) {
    auto [sender, receiver] = shutdown_queue();
    ASSERT_TRUE(sender.send().has_value());
    std::optional<korvel::Result<>> second;
    std::thread waiting([&, &sender = sender] { second = sender.send(); });
    EXPECT_TRUE(run(receiver.receive()).has_value());
    EXPECT_TRUE(run(receiver.receive()).has_value());
    waiting.join();
    EXPECT_EQ(second, korvel::Result<>{});
}

TEST_F(ShutdownQueueTest, AWaitingSenderIsReleasedWhenTheReceiverGoes) {
    auto [sender, receiver] = shutdown_queue();
    ASSERT_TRUE(sender.send().has_value());
    std::optional<korvel::Result<>> second;
    std::thread waiting([&, &sender = sender] { second = sender.send(); });
    { auto gone = std::move(receiver); }
    waiting.join();
    EXPECT_EQ(second, korvel::Result<>(korvel::fail(korvel::Error::queue_send())));
}

TEST_F(ShutdownQueueTest, ReceiveFailsOnceTheSenderHasGone) {
    auto [sender, receiver] = shutdown_queue();
    ASSERT_TRUE(sender.send().has_value());
    { auto gone = std::move(sender); }
    EXPECT_TRUE(run(receiver.receive()).has_value());
    EXPECT_EQ(run(receiver.receive()), korvel::Result<>(korvel::fail(korvel::Error::queue_recv())));
}

// One process-wide handler: every step of its life in one test.
TEST_F(ShutdownQueueTest, SignalsBecomeLoggedRequestsUntilTheReceiverGoes) {
    auto log = LogWaiter::install();
    const CapturedRecord exit_line{korvel::log::Level::Warn, "veyd", "veyd start Exit Signal"};
    auto exit_lines = [&] {
        const auto records = log->records();
        return static_cast<std::size_t>(std::count(records.begin(), records.end(), exit_line));
    };
    // Returns once the n-th exit line has been logged.
    auto wait_lines = [&](std::size_t n) {
        std::size_t seen = 0;
        log->wait_for([&](const CapturedRecord& r) { return (seen += (r == exit_line)) >= n; });
    };
    auto [sender, receiver] = shutdown_queue();
    ASSERT_TRUE(install_shutdown_handler(std::move(sender)).has_value());

    std::raise(SIGINT);
    EXPECT_TRUE(run(receiver.receive()).has_value());
    wait_lines(1);
    // The second request fills the queue; the third makes the thread wait.
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    wait_lines(3);
    // Without a receiver the waiting request is dropped and later signals are
    // still served.
    { auto gone = std::move(receiver); }
    std::raise(SIGHUP);
    wait_lines(4);
    EXPECT_EQ(exit_lines(), 4u);
    LogWaiter::uninstall();
}

}  // namespace
}  // namespace veyd2
