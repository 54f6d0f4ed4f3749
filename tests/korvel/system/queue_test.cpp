#include "korvel/system/queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/system/event.hpp"
#include "korvel/system/race.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/system/timeout.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::system {
namespace {

using namespace std::chrono_literals;
using QueueTest = veyd_test::ExecutorTest;

const Result<int> kClosed = fail(Error::queue_recv());

// Drops its sender once the racing receive has parked, then never ends.
asio::awaitable<void> drop_and_wait(QueueSender<int> tx) {
    { auto gone = std::move(tx); }
    co_await Event().wait();
}

TEST_F(QueueTest, ClosesWhenLastSenderGoesAndDrainsFirst) {
    auto [tx, rx] = unbounded_queue<std::string>();
    run([](QueueSender<std::string> first, QueueReceiver<std::string>& rx) -> asio::awaitable<void> {
        std::optional<QueueSender<std::string>> second(first);
        EXPECT_TRUE(first.send("a"));
        EXPECT_TRUE(second->send("b"));
        { auto gone = std::move(first); }
        EXPECT_TRUE(second->send("c"));
        second.reset();
        for (const char* want : {"a", "b", "c"}) {
            EXPECT_EQ(co_await rx.receive(), Result<std::string>(want));
        }
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(co_await rx.receive(), Result<std::string>(fail(Error::queue_recv())));
        }
    }(std::move(tx), rx));
}

TEST_F(QueueTest, ParkedReceiveEndsWhenLastSenderGoes) {
    auto [tx, rx] = unbounded_queue<int>();
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        auto outcome = co_await race(rx.receive(), drop_and_wait(std::move(tx)), RaceStart::A);
        EXPECT_EQ(outcome, (decltype(outcome)(std::in_place_index<0>, kClosed)));
    }(std::move(tx), rx));
}

TEST_F(QueueTest, SendFailsOnceReceiverHasGone) {
    auto [tx, rx] = unbounded_queue<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(value));
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send(value), Result<>(fail(Error::queue_send())));
    // Neither the queued copy nor the refused one is kept.
    EXPECT_EQ(value.use_count(), 1);
}

TEST_F(QueueTest, TimedOutReceiveLeavesLaterValueForNextReceive) {
    auto [tx, rx] = unbounded_queue<int>();
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        EXPECT_EQ(co_await timeout(rx.receive(), 1ms), Timed<Result<int>>(std::unexpected(TimedOut{})));
        EXPECT_TRUE(tx.send(7));
        EXPECT_EQ(co_await rx.receive(), Result<int>(7));
    }(std::move(tx), rx));
}

// A send and a cancellation that meet in every possible order: each value is
// received exactly once, by the cancelled receive or by the next one.
TEST_F(QueueTest, CancelRacingSendNeverLosesValue) {
    auto [tx, rx] = unbounded_queue<int>();
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < 500; ++i) {
            auto got = std::make_shared<std::optional<Result<int>>>();
            auto receiver = TaskHandle::spawn(
                executor, [](QueueReceiver<int>& rx, std::shared_ptr<std::optional<Result<int>>> got)
                              -> asio::awaitable<void> { *got = co_await rx.receive(); }(rx, got));
            if (i % 2 == 0) {
                receiver.cancel();
                EXPECT_TRUE(tx.send(i));
            } else {
                EXPECT_TRUE(tx.send(i));
                receiver.cancel();
            }
            co_await receiver.wait();
            if (got->has_value()) {
                EXPECT_EQ(**got, Result<int>(i));
            } else {
                EXPECT_EQ(co_await rx.receive(), Result<int>(i));
            }
        }
    }(std::move(tx), rx));
}

constexpr int kSenders = 8;
constexpr int kEach = 2000;

TEST_F(QueueTest, ManySendersOnManyThreadsKeepEachSendersOrder) {
    auto [tx, rx] = unbounded_queue<std::pair<int, int>>();
    for (int s = 0; s < kSenders; ++s) {
        TaskHandle::spawn(executor_->get_executor(),
                          [](QueueSender<std::pair<int, int>> tx, int s) -> asio::awaitable<void> {
                              for (int i = 0; i < kEach; ++i) {
                                  EXPECT_TRUE(tx.send({s, i}));
                                  if (i % 64 == 0) {
                                      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                                  }
                              }
                          }(tx, s));
    }
    { auto gone = std::move(tx); }
    run([](QueueReceiver<std::pair<int, int>>& rx) -> asio::awaitable<void> {
        std::vector<int> next(kSenders, 0);
        for (;;) {
            auto item = co_await rx.receive();
            if (!item) {
                break;
            }
            auto [s, i] = *item;
            EXPECT_EQ(i, next[s]);
            next[s] = i + 1;
        }
        EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
    }(rx));
}

}  // namespace
}  // namespace korvel::system
