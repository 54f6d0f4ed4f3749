/*
 * Tests the chat model from the side of its users: an event is added to the graph under the
 * model's lock, and if it links it comes out of the view. The fixture hands one queue to both,
 * which is the path an event takes between them. Orphans are logged and do not change the leaves.
 * The last test covers the filter for items already seen, shared by several threads.
 */
#include "veyd/chat/model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"
#include "veyd/chat/seen.hpp"
#include "veyd/chat/view.hpp"

namespace veyd2 {
namespace {

namespace asio = boost::asio;

// The nick, target and timestamp are fixed, so the same parent and text give the same id, and a
// test needs distinct texts for distinct events.
Event child_of(const EventHash& parent, const std::string& text) {
    Event event;
    event.parent_hash = parent;
    event.action = PrivMsgEvent{"n", text, "#t"};
    event.timestamp = 1;
    return event;
}

class ModelTest : public veyd_test::ExecutorTest {
protected:
    // Declared first because members are initialised in order, and the model and the view are both
    // made from it.
    EventsQueuePtr queue = EventsQueue::make();
    ModelPtr model = make_model(queue);
    ViewPtr view = make_view(queue);

    asio::awaitable<std::vector<Event>> read(std::size_t count) {
        std::vector<Event> events;
        for (std::size_t i = 0; i < count; ++i) {
            // The lock is taken anew for each event and goes out of scope with the iteration.
            auto reader = co_await view->lock();
            auto event = co_await reader->process();
            EXPECT_TRUE(event);
            events.push_back(*event);
        }
        co_return events;
    }
};

TEST_F(ModelTest, LinkedEventsReachTheViewInOrder) {
    const std::vector<std::string> texts = {"A", "B", "C"};
    std::vector<Event> added;
    // The closure is a temporary that lives until the end of this statement. The coroutine reaches
    // the test's variables through it, so it has to be finished when `run` returns.
    run([&]() -> asio::awaitable<void> {
        auto graph = co_await model->lock();
        for (const auto& text : texts) {
            added.push_back(child_of(graph->root(), text));
            graph->add(added.back());
        }
        graph->add(added.front());  // a duplicate is not dispatched again
    }());
    EXPECT_EQ(run(read(3)), added);
    // Nothing more is queued: a fresh event is the next one read.
    Event later;
    run([&]() -> asio::awaitable<void> {
        auto graph = co_await model->lock();
        later = child_of(graph->root(), "D");
        graph->add(later);
    }());
    EXPECT_EQ(run(read(1)), std::vector<Event>{later});
}

TEST_F(ModelTest, OrphanIsLoggedAndDropped) {
    veyd_test::LogCapture log;
    EventHash unknown;
    unknown.bytes[3] = 1;
    run([&]() -> asio::awaitable<void> {
        auto graph = co_await model->lock();
        graph->add(child_of(unknown, "lost"));
        EXPECT_EQ(graph->find_leaves(), std::vector<EventHash>{graph->root()});
    }());
    const std::vector<veyd_test::CapturedRecord> expected = {
        {korvel::log::Level::Error, "veyd2::model", "No parent found, Orphan is not relinked"}};
    EXPECT_EQ(log.records(), expected);
}

TEST_F(ModelTest, SharedSeenFilterAcceptsAnItemOnceAcrossTasks) {
    auto seen = Seen<std::uint64_t>::make();
    const int tasks = 8;
    std::atomic<int> accepted = 0;
    std::vector<std::future<void>> done;
    for (int i = 0; i < tasks; ++i) {
        // Each push starts from a thread of its own, so they may overlap, and still only one may
        // be told that 42 is new.
        done.push_back(std::async(std::launch::async, [&] {
            run([&]() -> asio::awaitable<void> {
                if (co_await seen->push(42)) ++accepted;
            }());
        }));
    }
    // Waits for each task and rethrows what it threw, so `accepted` is final when it is read.
    for (auto& d : done) d.get();
    EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace veyd2
