/*
 * Publishes values to subscriptions, each with its own queue and id, and checks which values reach
 * which subscription and in what order. The tests subscribe, notify, and then read each
 * subscription until the expected values or the closed result come out. Leaving by `unsubscribe`
 * is quiet, while a subscription that is just destroyed stays listed and causes a warning on each
 * later notify. Log captures start before the coroutine runs, so they see these warnings or prove
 * that there were none.
 */
#include "korvel/system/subscriber.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/system/task_handle.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::system {
namespace {

using SubscriberTest = veyd_test::ExecutorTest;
using korvel::log::Level;
using veyd_test::CapturedRecord;

const Result<int> kClosed = fail(Error::queue_recv());

// Level and target are the same for the warnings expected here, so only the text varies.
CapturedRecord warning(const char* message) { return {Level::Warn, "system::subscriber", message}; }

TEST_F(SubscriberTest, SubscriptionsGetLaterValuesInOneOrder) {
    constexpr int kPublishers = 8;
    constexpr int kEach = 100;
    run([]() -> asio::awaitable<void> {
        auto subscriber = Subscriber<int>::make();
        // Sent before anyone has subscribed, so it must not turn up later; the count of -1 below
        // checks this.
        co_await subscriber->notify(-1);
        auto first = co_await subscriber->subscribe();
        auto second = co_await subscriber->subscribe();
        auto executor = co_await asio::this_coro::executor;
        std::vector<TaskHandle> publishers;
        for (int p = 0; p < kPublishers; ++p) {
            publishers.push_back(TaskHandle::spawn(executor, [](SubscriberPtr<int> subscriber, int p) -> asio::awaitable<void> {
                for (int i = 0; i < kEach; ++i) {
                    // Each value is unique, from 0 to 799: publisher 3 sends 307 at i = 7. Equal
                    // sequences therefore mean the same order and not just the same set.
                    co_await subscriber->notify(p * kEach + i);
                }
            }(subscriber, p)));
        }
        // When all publishers have ended, both subscriptions have their 800 values queued, and the
        // reads below need not wait.
        for (auto& publisher : publishers) {
            co_await publisher.wait();
        }
        std::vector<int> seen_first;
        std::vector<int> seen_second;
        for (int n = 0; n < kPublishers * kEach; ++n) {
            seen_first.push_back(*co_await first.receive());
            seen_second.push_back(*co_await second.receive());
        }
        // The order among publishers is left open; what counts is that both subscriptions saw the
        // same one.
        EXPECT_EQ(seen_first, seen_second);
        EXPECT_EQ(std::count(seen_first.begin(), seen_first.end(), -1), 0);
        co_await first.unsubscribe();
        co_await second.unsubscribe();
    }());
}

TEST_F(SubscriberTest, UnsubscribedSubscriptionDrainsThenCloses) {
    veyd_test::LogCapture logs;
    run([]() -> asio::awaitable<void> {
        auto subscriber = Subscriber<int>::make();
        auto leaving = co_await subscriber->subscribe();
        auto staying = co_await subscriber->subscribe();
        co_await subscriber->notify(1);
        co_await subscriber->notify(2);
        // Stops new deliveries but keeps what is queued: 1 and 2 can still be read, and 3 goes
        // only to the other subscription.
        co_await leaving.unsubscribe();
        co_await subscriber->notify(3);
        EXPECT_EQ(co_await leaving.receive(), Result<int>(1));
        EXPECT_EQ(co_await leaving.receive(), Result<int>(2));
        EXPECT_EQ(co_await leaving.receive(), kClosed);
        for (int want : {1, 2, 3}) {
            EXPECT_EQ(co_await staying.receive(), Result<int>(want));
        }
        co_await staying.unsubscribe();
        // With nobody left this notify has no one to reach, and it must not log anything either.
        co_await subscriber->notify(4);
    }());
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(SubscriberTest, DroppedSubscriptionWarnsOnEveryNotify) {
    veyd_test::LogCapture logs;
    run([]() -> asio::awaitable<void> {
        auto subscriber = Subscriber<std::string>::make();
        auto kept = co_await subscriber->subscribe();
        { auto dropped = co_await subscriber->subscribe(); }
        // The list is named: g++ 12 cannot keep an initializer list's array
        // in a coroutine frame.
        const std::vector<std::uint64_t> only_kept{kept.id()};
        co_await subscriber->notify("a");
        co_await subscriber->notify_with_exclude("b", {});
        // Leaves out the kept subscription, so "c" is never queued there, but still tries the
        // dropped one and so causes the third warning.
        co_await subscriber->notify_with_exclude("c", only_kept);
        co_await kept.unsubscribe();
        std::vector<Result<std::string>> received;
        for (int i = 0; i < 3; ++i) {
            received.push_back(co_await kept.receive());
        }
        // The closed result follows "b" directly, which proves that the excluded "c" was not
        // delivered.
        EXPECT_EQ(received, (std::vector<Result<std::string>>{"a", "b", fail(Error::queue_recv())}));
    }());
    EXPECT_EQ(logs.records(),
              (std::vector<CapturedRecord>{
                  warning("Error returned sending message in notify() call! sending into a closed channel"),
                  warning("Error returned sending message in notify_with_exclude() call! sending into a closed channel"),
                  warning("Error returned sending message in notify_with_exclude() call! sending into a closed channel"),
              }));
}

TEST_F(SubscriberTest, NotifyWithExcludeSkipsListedIds) {
    struct Case {
        const char* name;
        std::vector<int> excluded;  // indexes into the three subscriptions; -1 is an unknown id
        std::vector<bool> reached;
    };
    const std::vector<Case> cases = {
        {"empty list reaches all", {}, {true, true, true}},
        {"one id", {1}, {true, false, true}},
        {"every id", {0, 1, 2}, {false, false, false}},
        {"unknown id", {-1}, {true, true, true}},
        {"unknown with known", {-1, 2}, {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run([](const Case& c) -> asio::awaitable<void> {
            std::uint64_t next = 10;
            // Hands out the ids 10, 11 and 12. The generator refers to `next`, which is declared
            // first so that it outlives the local subscriber handle.
            auto subscriber = Subscriber<int>::make([&next] { return next++; });
            std::vector<Subscription<int>> subs;
            for (int i = 0; i < 3; ++i) {
                subs.push_back(co_await subscriber->subscribe());
            }
            std::vector<std::uint64_t> exclude;
            for (int index : c.excluded) {
                // 999 is none of the ids given out, so it stands for an unknown one and must be
                // ignored.
                exclude.push_back(index < 0 ? 999 : subs[index].id());
            }
            co_await subscriber->notify_with_exclude(1, exclude);
            // Goes to all three as a marker: a skipped subscription must read 2 first, so a 1
            // delivered by mistake would show without waiting for something that never comes.
            co_await subscriber->notify(2);
            for (std::size_t i = 0; i < subs.size(); ++i) {
                if (c.reached[i]) {
                    EXPECT_EQ(co_await subs[i].receive(), Result<int>(1)) << "subscription " << i;
                }
                EXPECT_EQ(co_await subs[i].receive(), Result<int>(2)) << "subscription " << i;
                co_await subs[i].unsubscribe();
            }
        }(c));
    }
}

TEST_F(SubscriberTest, NewerSubscriptionWithSameIdReplacesOlder) {
    veyd_test::LogCapture logs;
    run([]() -> asio::awaitable<void> {
        // The same id for each subscription forces the clash that this test is about.
        auto subscriber = Subscriber<int>::make([] { return std::uint64_t{42}; });
        auto older = co_await subscriber->subscribe();
        co_await subscriber->notify(1);
        auto newer = co_await subscriber->subscribe();
        EXPECT_EQ(older.id(), newer.id());
        co_await subscriber->notify(2);
        // The 1 was queued before the replacement and can still be read; then the older
        // subscription is closed, and the 2 reaches only the newer one.
        EXPECT_EQ(co_await older.receive(), Result<int>(1));
        EXPECT_EQ(co_await older.receive(), kClosed);
        EXPECT_EQ(co_await newer.receive(), Result<int>(2));
        co_await newer.unsubscribe();
    }());
    // Replacing removes the older entry, so unlike a dropped subscription it causes no warning on
    // the next notify.
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace korvel::system
