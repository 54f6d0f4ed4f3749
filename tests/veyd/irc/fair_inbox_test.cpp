// The notifier served in turns: round-robin order, a full lane holding its client back, and the close rules.
#include "veyd/irc/fair_inbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <string>
#include <vector>

#include "support/async_run.hpp"
#include "support/executor_fixture.hpp"

namespace veyd2::irc {
namespace {

NotifierMsg text(const std::string& t) { return NotifierMsg{NotifierMsg::PrivMsg{{"n", t, "#a"}}}; }

std::string text_of(const NotifierItem& item) {
    return std::get<NotifierMsg::PrivMsg>(item.first.value).msg.text;
}

class FairInboxTest : public veyd_test::ExecutorTest {
protected:
    std::string next(InboxReceiver& receiver) {
        auto item = veyd_test::run_async(executor_->get_executor(), receiver.receive());
        return item ? text_of(*item) : "closed";
    }
};

// Whoever has something pending gets one message taken per round, in the
// order the clients first had something pending.
TEST_F(FairInboxTest, ClientsAreServedInTurns) {
    auto [sender, receiver] = fair_inbox(16);
    auto burst = sender.lane(1), quiet = sender.lane(2), third = sender.lane(3);
    for (const char* t : {"b1", "b2", "b3", "b4"}) ASSERT_TRUE(burst->send(text(t)));
    ASSERT_TRUE(third->send(text("t1")));
    EXPECT_EQ(next(receiver), "b1");
    ASSERT_TRUE(quiet->send(text("q1")));
    ASSERT_TRUE(third->send(text("t2")));
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) order.push_back(next(receiver));
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "b2", "q1", "t2", "b3", "b4"}));
}

// A full lane holds its client's reader until the message task has taken
// half of it, so a reader held back is not woken for every message taken.
TEST_F(FairInboxTest, AFullLaneWaitsUntilHalfOfItIsTaken) {
    auto [sender, receiver] = fair_inbox(4);
    auto lane = sender.lane(1);
    for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(lane->send(text(t)));
    veyd_test::run_async(executor_->get_executor(), lane->room());
    ASSERT_TRUE(lane->send(text("d")));
    std::promise<void> roomy;
    auto strand = asio::make_strand(executor_->get_executor());
    asio::co_spawn(strand, lane->room(), [&roomy](std::exception_ptr) { roomy.set_value(); });
    // The reader's first run, which parks it, comes before this on its strand.
    std::promise<void> parked;
    asio::post(strand, [&parked] { parked.set_value(); });
    parked.get_future().wait();
    auto waiting = roomy.get_future();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(next(receiver), "a");
    // Time enough for a wrongly woken reader to have resumed.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    auto taken = receiver.try_receive();
    ASSERT_TRUE(taken);
    EXPECT_EQ(text_of(*taken), "b");
    EXPECT_EQ(waiting.wait_for(veyd_test::kHangBound), std::future_status::ready);
}

TEST_F(FairInboxTest, CloseRules) {
    {
        auto [sender, receiver] = fair_inbox(4);
        auto lane = sender.lane(7);
        ASSERT_TRUE(lane->send(text("left behind")));
        lane.reset();
        { InboxSender last = std::move(sender); }
        // What a departed client sent is still delivered, with its id; then the end.
        auto item = veyd_test::run_async(executor_->get_executor(), receiver.receive());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->second, 7u);
        EXPECT_EQ(next(receiver), "closed");
    }
    {
        auto [sender, receiver] = fair_inbox(1);
        auto lane = sender.lane(7);
        ASSERT_TRUE(lane->send(text("full")));
        { InboxReceiver gone = std::move(receiver); }
        EXPECT_EQ(lane->send(text("refused")).error(), korvel::Error::queue_send());
        // Nobody waits for a turn that never comes.
        veyd_test::run_async(executor_->get_executor(), lane->room());
    }
}

}  // namespace
}  // namespace veyd2::irc
