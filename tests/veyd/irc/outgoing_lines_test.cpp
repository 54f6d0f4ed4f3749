// A client's outgoing queue as its writer sees it: batches of whole lines,
// one wake-up per idle spell, the hard bound, and tickets held until the
// lines queued before them are written.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "veyd/irc/outgoing_lines.hpp"

namespace veyd2::irc {
namespace {

struct OutgoingLinesTest : ::testing::Test {
    boost::asio::io_context io;
    int wakes = 0;
    IrcLimits limits = [] {
        IrcLimits l;
        l.max_outgoing_lines = 4;
        l.outgoing_high_water = 2;
        return l;
    }();
    OutgoingLines out{io.get_executor(), limits, [this] { ++wakes; }};
};

TEST_F(OutgoingLinesTest, BatchTakesWholeLinesUpToItsSizeButAtLeastOne) {
    ASSERT_TRUE(out.send("aaaa\r\n"));
    ASSERT_TRUE(out.send("bbbb\r\n"));
    ASSERT_TRUE(out.send("cc\r\n"));
    std::string batch;
    EXPECT_EQ(out.gather(batch, 3), 1u) << "a line longer than the batch still goes";
    EXPECT_EQ(batch, "aaaa\r\n");
    batch.clear();
    EXPECT_EQ(out.gather(batch, 12), 2u);
    EXPECT_EQ(batch, "aaaa\r\nbbbb\r\n");
    out.written(2);
    batch.clear();
    EXPECT_EQ(out.gather(batch, 100), 1u);
    EXPECT_EQ(batch, "cc\r\n");
}

TEST_F(OutgoingLinesTest, IdleWriterIsWokenOnceUntilItIsIdleAgain) {
    ASSERT_TRUE(out.send("1\r\n"));
    ASSERT_TRUE(out.send_shared(std::make_shared<const std::string>("2\r\n")));
    EXPECT_EQ(wakes, 1);
    out.written(2);
    out.writer_idle();
    ASSERT_TRUE(out.send("3\r\n"));
    EXPECT_EQ(wakes, 2);
}

TEST_F(OutgoingLinesTest, FullQueueRefusesTheNextLine) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(out.send("x\r\n"));
    const auto refused = out.send("over\r\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), stopped_reading_error().display());
    out.written(1);
    EXPECT_TRUE(out.send("again\r\n"));
}

// A ticket rides with the last line queued before it; a shared line that is
// the ticket's own message line holds it by itself.
TEST_F(OutgoingLinesTest, TicketIsHeldUntilTheLinesBeforeItAreWritten) {
    std::weak_ptr<const void> message_ticket, plain_ticket, idle_ticket;
    {
        auto message = std::make_shared<const std::string>("own\r\n");
        message_ticket = message;
        ASSERT_TRUE(out.send("before\r\n"));
        ASSERT_TRUE(out.send_shared(SharedLine(message, message.get())));
        out.hold(message);
        auto plain = std::make_shared<const int>(1);
        plain_ticket = plain;
        ASSERT_TRUE(out.send("after\r\n"));
        out.hold(plain);
    }
    out.written(1);
    EXPECT_FALSE(message_ticket.expired());
    out.written(1);
    EXPECT_TRUE(message_ticket.expired());
    EXPECT_FALSE(plain_ticket.expired());
    out.written(1);
    EXPECT_TRUE(plain_ticket.expired());
    {
        auto ticket = std::make_shared<const int>(2);
        idle_ticket = ticket;
        out.hold(ticket);
    }
    EXPECT_TRUE(idle_ticket.expired()) << "nothing queued: nothing to wait for";
}

}  // namespace
}  // namespace veyd2::irc
