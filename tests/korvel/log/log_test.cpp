/*
 * Exercises the process-wide logger through its install, enabled, write and flush functions and
 * its macros. Tests install sinks that keep records in memory, log through the macros, and then
 * look at what each sink received. As the installed state is shared, the fixture clears it after
 * each test, and a test has to install its own sinks before it expects output.
 */
#include "korvel/log/log.hpp"
#include "counted.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::log {
namespace {

using counting::Counted;

// Owns copies of the record's text, so it stays readable after the write call that delivered the
// record has returned.
struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::string file;
    int line;
};

// Stores records under a mutex, because a test may log from a second thread. Reading returns a
// copy taken under the same lock.
class CaptureSink final : public Sink {
public:
    void write(const Record& r) override {
        std::lock_guard lock(mutex_);
        // A null file is stored as an empty string, since building a std::string from a null
        // pointer is undefined.
        records_.push_back({r.level, std::string(r.target), std::string(r.message),
                            r.file != nullptr ? r.file : "", r.line});
    }
    std::vector<Captured> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    void flush() override { ++flushes; }
    std::atomic<int> flushes{0};

private:
    std::mutex mutex_;
    std::vector<Captured> records_;
};

class Log : public testing::Test {
protected:
    // Turns logging off and removes the sinks, so that no test sees the level, filters or sinks of
    // the one before it.
    void TearDown() override { install(Level::Off, {}, {}); }
    // Returns the sink that it installs, so the test can still read it after a later install has
    // replaced it.
    std::shared_ptr<CaptureSink> install_capture(Level level, Config config = {}) {
        auto sink = std::make_shared<CaptureSink>();
        install(level, std::move(config), {sink});
        return sink;
    }
};

TEST_F(Log, LevelFilterLetsThroughLevelsUpToItsOwn) {
    const Level all[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    for (Level filter : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug,
                         Level::Trace}) {
        install_capture(filter);
        for (Level level : all) {
            // Relies on the order Off, Error, Warn, Info, Debug, Trace: a filter of Info passes
            // Error, Warn and Info.
            EXPECT_EQ(enabled(level, "net"), level <= filter)
                << int(filter) << " " << int(level);
        }
        // Off is a filter setting, not a level for records. The comparison above would let it
        // through, as Off is not above any filter, so it needs its own rejection.
        EXPECT_FALSE(enabled(Level::Off, "net"));
    }
}

TEST_F(Log, TargetFiltersMatchByPrefix) {
    struct Case {
        Config config;
        std::string target;
        bool written;
    };
    // The first list admits targets and the second excludes them. With no admitting list, targets
    // pass unless excluded, and an exclusion wins even over a longer admitting prefix. Matching is
    // on plain text, not on name parts: "net" also admits "network", but not the shorter "ne".
    const Case cases[] = {
        {{}, "anything", true},
        {{{"net"}, {}}, "net::p2p::run()", true},
        {{{"net"}, {}}, "network", true},
        {{{"net"}, {}}, "rpc", false},
        {{{"net", "rpc"}, {}}, "rpc::server", true},
        {{{""}, {}}, "anything", true},
        {{{}, {"net"}}, "net::channel", false},
        {{{}, {"net"}}, "veyd", true},
        {{{}, {""}}, "veyd", false},
        {{{"net"}, {"net::channel"}}, "net::channel::send()", false},
        {{{"net"}, {"net::channel"}}, "net::p2p", true},
        {{{"net::channel"}, {"net"}}, "net::channel", false},
        {{{"net"}, {}}, "ne", false},
    };
    for (const auto& c : cases) {
        install_capture(Level::Trace, c.config);
        EXPECT_EQ(enabled(Level::Info, c.target), c.written) << c.target;
    }
}

TEST_F(Log, MacrosFormatOnlyRecordsThatPass) {
    auto sink = install_capture(Level::Info, {{"net"}, {"net::channel"}});
    int formatted = 0;
    // The three calls fail for different reasons: level too low, target excluded, target not
    // admitted. The counter shows that none of them formatted its argument.
    KLOG_DEBUG("net::p2p", "{}", Counted{&formatted});
    KLOG_INFO("net::channel::send()", "{}", Counted{&formatted});
    KLOG_INFO("rpc", "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink->records().empty());

    KLOG_WARN("net::p2p", "peer {} sent {}", 3, Counted{&formatted});
    // Must stay directly below the macro call, whose line number it derives.
    const int line = __LINE__ - 1;
    EXPECT_EQ(formatted, 1);
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, "net::p2p");
    EXPECT_EQ(records[0].message, "peer 3 sent counted");
    EXPECT_EQ(records[0].file, "tests/korvel/log/log_test.cpp");
    EXPECT_EQ(records[0].line, line);
}

TEST_F(Log, InstallReplacesTheSinks) {
    auto first = install_capture(Level::Info);
    KLOG_INFO("veyd", "one");
    auto second = std::make_shared<CaptureSink>();
    auto third = std::make_shared<CaptureSink>();
    install(Level::Info, {}, {second, third});
    KLOG_INFO("veyd", "two");
    // Still one record: the replaced sink did not receive "two".
    EXPECT_EQ(first->records().size(), 1U);
    ASSERT_EQ(second->records().size(), 1U);
    ASSERT_EQ(third->records().size(), 1U);
    EXPECT_EQ(second->records()[0].message, "two");
}

// A thread that keeps logging across an install writes to the new sinks only.
TEST_F(Log, LongLivedThreadFollowsAnInstall) {
    auto first = install_capture(Level::Info);
    auto second = std::make_shared<CaptureSink>();
    // Used twice by both threads. The first meeting tells the test that "one" has been logged; the
    // second tells the logger that the new sink is installed.
    std::barrier step(2);
    std::jthread logger([&step] {
        KLOG_INFO("veyd", "one");
        step.arrive_and_wait();
        step.arrive_and_wait();
        KLOG_INFO("veyd", "two");
    });
    step.arrive_and_wait();
    install(Level::Info, {}, {second});
    step.arrive_and_wait();
    // Waits until "two" has been written before the sinks are read.
    logger.join();
    ASSERT_EQ(first->records().size(), 1U);
    EXPECT_EQ(first->records()[0].message, "one");
    ASSERT_EQ(second->records().size(), 1U);
    EXPECT_EQ(second->records()[0].message, "two");
}

TEST_F(Log, FlushReachesEverySink) {
    auto one = std::make_shared<CaptureSink>();
    auto two = std::make_shared<CaptureSink>();
    install(Level::Info, {}, {one, two});
    flush();
    EXPECT_EQ(one->flushes, 1);
    EXPECT_EQ(two->flushes, 1);
}

TEST_F(Log, NothingIsWrittenBeforeAnInstall) {
    EXPECT_FALSE(enabled(Level::Error, "veyd"));
    // Calls write directly, without asking enabled first. There is no sink to inspect, so the test
    // is that the call returns normally, even with a null file.
    write(Level::Error, "veyd", "dropped", nullptr, 0);
}

}  // namespace
}  // namespace korvel::log
