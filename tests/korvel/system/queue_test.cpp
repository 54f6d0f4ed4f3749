/*
 * These tests drive the coroutine queue through its sender and receiver ends, unbounded at first
 * and then with bounds on count, weight and shares. Most bodies are coroutines handed to `run`,
 * which take the sender by value, so that dropping or moving it is part of the test, and the
 * receiver by reference. Values carry their position or number, so a lost, repeated or reordered
 * one shows as a mismatch. Where two sides must meet, one is spawned as a task and awaited before
 * the test reads what it left.
 */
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

// What an int receive gives once the queue has closed and holds nothing more.
const Result<int> kClosed = fail(Error::queue_recv());

// Drops its sender once the racing receive has parked, then never ends.
asio::awaitable<void> drop_and_wait(QueueSender<int> tx) {
    { auto gone = std::move(tx); }
    // The event is a temporary that no other code can set, so only cancellation by the race ends
    // this wait.
    co_await Event().wait();
}

// Copies of a sender count separately: the queue stays open until the last one is gone, and what
// was queued by then is still handed out in order.
TEST_F(QueueTest, ClosesWhenLastSenderGoesAndDrainsFirst) {
    auto [tx, rx] = unbounded_queue<std::string>();
    run([](QueueSender<std::string> first, QueueReceiver<std::string>& rx) -> asio::awaitable<void> {
        // Held in an optional so that `reset` can drop this copy at a chosen point.
        std::optional<QueueSender<std::string>> second(first);
        EXPECT_TRUE(first.send("a"));
        EXPECT_TRUE(second->send("b"));
        { auto gone = std::move(first); }
        // The first sender is gone, but this copy alone keeps the queue open.
        EXPECT_TRUE(second->send("c"));
        second.reset();
        for (const char* want : {"a", "b", "c"}) {
            EXPECT_EQ(co_await rx.receive(), Result<std::string>(want));
        }
        // Asked twice, because closed must be a lasting state and not a result given once.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(co_await rx.receive(), Result<std::string>(fail(Error::queue_recv())));
        }
    }(std::move(tx), rx));
}

TEST_F(QueueTest, ParkedReceiveEndsWhenLastSenderGoes) {
    auto [tx, rx] = unbounded_queue<int>();
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        // Starting with A parks the receive on the empty queue before the other operand drops the
        // last sender. Index 0 below therefore means that the parked receive was woken by the
        // close.
        auto outcome = co_await race(rx.receive(), drop_and_wait(std::move(tx)), RaceStart::A);
        EXPECT_EQ(outcome, (decltype(outcome)(std::in_place_index<0>, kClosed)));
    }(std::move(tx), rx));
}

TEST_F(QueueTest, SendFailsOnceReceiverHasGone) {
    auto [tx, rx] = unbounded_queue<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(1);
    // The queued copy is a second owner of the int, so the count is 2 until the receiver goes and
    // takes the queue's contents with it.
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
        // The queue is empty, so this receive parks and is cancelled by the limit. It must leave
        // no trace: a waiter left behind could swallow the 7 sent next.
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
        // Even rounds cancel before they send and odd rounds send before they cancel; repeating
        // this gives the spawned receive many chances to be at a different point each time.
        for (int i = 0; i < 500; ++i) {
            // Stays empty if the receive was cancelled before it got a value, which tells the two
            // allowed endings apart. It is shared because the task writes it and this coroutine
            // reads it.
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
            // The task must have ended before `got` is read and before the receiver is used again.
            co_await receiver.wait();
            if (got->has_value()) {
                EXPECT_EQ(**got, Result<int>(i));
            } else {
                // The cancelled receive took nothing, so the value must still be queued. A value
                // delivered twice would show up a round later: a leftover 4 would be read where 5
                // is expected.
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
        // The returned handle is dropped at once; the tasks must run on without it, or the final
        // count would fall short.
        TaskHandle::spawn(executor_->get_executor(),
                          [](QueueSender<std::pair<int, int>> tx, int s) -> asio::awaitable<void> {
                              for (int i = 0; i < kEach; ++i) {
                                  EXPECT_TRUE(tx.send({s, i}));
                                  // Yields at i = 0, 64, 128 and so on up to 1984, 32 times per
                                  // sender, so that the senders interleave instead of each running
                                  // through in one go.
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
            // The original sender is dropped above and each task's copy goes when the task ends,
            // so the receive fails, and the loop ends, only after all 8 * 2000 = 16000 values have
            // been taken.
            if (!item) {
                break;
            }
            auto [s, i] = *item;
            // `next[s]` is the index expected from sender s. Values of different senders may mix
            // freely, but a gap, repeat or swap within one sender breaks this check.
            EXPECT_EQ(i, next[s]);
            next[s] = i + 1;
        }
        EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
    }(rx));
}

// Bounded queues: a value goes in while fewer than the bound are queued and
// its weight fits beside theirs; an empty queue takes any value.
TEST_F(QueueTest, BoundedQueueAdmitsByCountAndWeightAndAnEmptyOneTakesAnything) {
    // `offers[i]` is the answer expected for `weights[i]`. In the weight case 60 + 40 = 100 just
    // fits and one more would make 101. The 500 goes in only because the queue is empty, and then
    // blocks even a weight of 1.
    const struct {
        const char* name;
        QueueBounds bounds;
        std::vector<std::size_t> weights;
        std::vector<Offer> offers;
    } cases[] = {
        {"count", {2, 100}, {1, 1, 1}, {Offer::Sent, Offer::Sent, Offer::Full}},
        {"weight", {10, 100}, {60, 40, 1}, {Offer::Sent, Offer::Sent, Offer::Full}},
        {"heavier than the bound, into an empty queue", {10, 100}, {500, 1}, {Offer::Sent, Offer::Full}},
        {"unbounded", {}, {1u << 30, 1u << 30, 1u << 30}, {Offer::Sent, Offer::Sent, Offer::Sent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = bounded_queue<int>(c.bounds);
        std::vector<Offer> got;
        for (std::size_t i = 0; i < c.weights.size(); ++i) {
            int value = static_cast<int>(i);
            got.push_back(tx.try_send(std::move(value), c.weights[i]));
        }
        EXPECT_EQ(got, c.offers);
        // A refused offer marks the queue as backlogged; in the unbounded case nothing is refused,
        // so the mark stays off.
        EXPECT_EQ(tx.backlogged(), c.offers.back() == Offer::Full);
        // Taking one makes room again and clears the backlog.
        EXPECT_EQ(rx.try_receive(), std::optional<int>(0));
        EXPECT_FALSE(tx.backlogged());
        // `send` ignores the bounds: what must get through does.
        EXPECT_TRUE(tx.send(-1, 1000));
        { auto gone = std::move(rx); }
        int late = 9;
        // Once the receiver is gone the answer is Closed and not Full, so a sender can tell that
        // waiting is of no use.
        EXPECT_EQ(tx.try_send(std::move(late)), Offer::Closed);
    }
}

// A share's values count against its own bounds beside the queue's: one
// share that fills up leaves room to the others and to values of no share,
// a share that holds nothing takes whatever the queue takes, and the queue's
// bounds still hold over all of them.
TEST_F(QueueTest, EachShareTakesOnlyItsPartOfTheQueue) {
    // Six values of total weight 1000 for the whole queue, and two values of total weight 100 for
    // each share.
    QueueBounds bounds{6, 1000, 2, 100};
    auto [tx, rx] = bounded_queue<int>(bounds);
    // Share 1 is stopped by its count of 2, share 2 by weight, since 95 + 10 = 105 is over 100.
    // Share 3 holds nothing, so its 500 passes the share bound. Share 5 is empty too but meets a
    // queue that already holds six values.
    const struct {
        std::optional<QueueShare> share;
        std::size_t weight;
        Offer offer;
    } steps[] = {
        {1, 10, Offer::Sent},  {1, 10, Offer::Sent},   {1, 10, Offer::Full},   {2, 95, Offer::Sent},
        {2, 10, Offer::Full},  {3, 500, Offer::Sent},  {std::nullopt, 1, Offer::Sent},
        {4, 1, Offer::Sent},   {5, 1, Offer::Full},
    };
    int value = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(value);
        // Refused steps use up a number as well, so the queue ends up holding 0, 1, 3, 5, 6 and 7.
        int sent = value++;
        EXPECT_EQ(tx.try_send(std::move(sent), step.weight, step.share), step.offer);
    }
    // Taking share 1's first value makes room for one more of it, not for two.
    EXPECT_EQ(rx.try_receive(), std::optional<int>(0));
    int again = 10;
    EXPECT_EQ(tx.try_send(std::move(again), 10, QueueShare{1}), Offer::Sent);
    int more = 11;
    EXPECT_EQ(tx.try_send(std::move(more), 1, QueueShare{1}), Offer::Full);
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        const auto room = [](QueueSender<int> tx) -> asio::awaitable<void> {
            EXPECT_TRUE(co_await tx.wait_room(10, QueueShare{1}));
        };
        auto waiting = TaskHandle::spawn(co_await asio::this_coro::executor, room(tx));
        // The queue and share 1 are full; taking share 1's oldest value ends the wait.
        EXPECT_EQ(co_await rx.receive(), Result<int>(1));
        co_await waiting.wait();
    }(tx, rx));
}

TEST_F(QueueTest, WaitForRoomEndsWhenTheReceiverTakesOrCloses) {
    auto [tx, rx] = bounded_queue<int>(QueueBounds{1, 10});
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        const auto waiting_for = [](QueueSender<int> tx, bool want) -> asio::awaitable<void> {
            EXPECT_EQ(co_await tx.wait_room(1), want);
        };
        int first = 1;
        EXPECT_EQ(tx.try_send(std::move(first)), Offer::Sent);
        // One value fills this queue, so the wait must still be pending when the limit ends it.
        EXPECT_EQ(co_await timeout(tx.wait_room(1), 1ms), Timed<bool>(std::unexpected(TimedOut{})));
        auto taken = TaskHandle::spawn(executor, waiting_for(tx, true));
        EXPECT_EQ(co_await rx.receive(), Result<int>(1));
        co_await taken.wait();

        int second = 2;
        EXPECT_EQ(tx.try_send(std::move(second)), Offer::Sent);
        auto closed = TaskHandle::spawn(executor, waiting_for(tx, false));
        rx.close();
        co_await closed.wait();
        EXPECT_TRUE(tx.is_closed());
        // Closing from the receiver's side discards the 2 that was still queued, whereas values
        // are drained first when the senders go.
        EXPECT_EQ(co_await rx.receive(), kClosed);
    }(std::move(tx), rx));
}

TEST_F(QueueTest, ReceiveAllTakesEverythingQueuedAndCloseEndsAPendingOne) {
    auto [tx, rx] = bounded_queue<int>(QueueBounds{3, 100});
    run([](QueueSender<int> tx, QueueReceiver<int>& rx) -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(tx.send(i, 1));
        }
        const std::vector<int> all(3, 0);
        auto first = co_await rx.receive_all();
        EXPECT_EQ(first.value().size(), all.size());
        EXPECT_EQ(first.value().back(), 2);
        int next = 3;
        // A weight of 100 fits only because the previous call emptied the queue and released the
        // weight of its three values.
        EXPECT_EQ(tx.try_send(std::move(next), 100), Offer::Sent);
        auto second = co_await rx.receive_all();
        // Parentheses make this one element with the value 3; braces would make the two elements 1
        // and 3.
        EXPECT_EQ(second.value(), std::vector<int>(1, 3));
        auto closer = TaskHandle::spawn(co_await asio::this_coro::executor,
                                        [](QueueReceiver<int>& rx) -> asio::awaitable<void> {
                                            // The extra post gives the `receive_all` below a
                                            // chance to be pending before the close comes.
                                            co_await asio::post(co_await asio::this_coro::executor,
                                                                asio::use_awaitable);
                                            rx.close();
                                        }(rx));
        auto closed = co_await rx.receive_all();
        EXPECT_EQ(closed.error(), Error::queue_recv());
        co_await closer.wait();
        EXPECT_EQ(tx.send(4), Result<>(fail(Error::queue_send())));
    }(std::move(tx), rx));
}

}  // namespace
}  // namespace korvel::system
