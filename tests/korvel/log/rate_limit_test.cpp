// Rate-limited call sites through the real facade, with a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korvel/log/log.hpp"
#include "support/log_capture.hpp"
#include "counted.hpp"

namespace korvel::log {
namespace {

using counting::Counted;

using namespace std::chrono_literals;
using veyd_test::CapturedRecord;
using veyd_test::CaptureSink;

// Atomic because the facade may call fake_now() from whichever thread logs, and the last test logs
// from four at once.
std::atomic<std::chrono::steady_clock::duration> fake_time{};
std::chrono::steady_clock::time_point fake_now() {
    return std::chrono::steady_clock::time_point(fake_time.load());
}
void set_time(std::chrono::steady_clock::duration at) { fake_time.store(at); }

CapturedRecord warn(std::string message) {
    return {Level::Warn, "net::flood", std::move(message)};
}
// Defaults match warn(), so a test with one site and one target only has to give the number. A
// wrong count then shows up as a plain record mismatch.
CapturedRecord suppressed(std::size_t n, Level level = Level::Warn, std::string target = "net::flood") {
    return {level, std::move(target), "(" + std::to_string(n) + " similar lines suppressed)"};
}

class RateLimitTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test starts again at one hour, so the times it sets are offsets from there and it
        // never inherits the clock of the test before.
        set_time(1h);
        install(Level::Info, {}, {sink_}, fake_now);
    }
    // Pending counts go to this test's sink, not to the next test's.
    void TearDown() override {
        flush();
        install(Level::Off, {}, {});
    }
    std::vector<CapturedRecord> records() const { return sink_->records(); }

    std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

TEST_F(RateLimitTest, FloodWritesTenLinesASecondAndThenTheCountOfTheRest) {
    // The macro stands once in the lambda, so all 3000 calls pass through one call site and share
    // its allowance.
    const auto site = [](int i) { KLOG_WARN_LIMITED("net::flood", "line {}", i); };
    std::vector<CapturedRecord> expected;
    int i = 0;
    for (int second = 0; second < 3; ++second) {
        // Each second offers 1000 lines and keeps ten, which leaves 990. The count is due when the
        // next second's first line arrives, and it goes ahead of that line.
        if (second > 0) expected.push_back(suppressed(990));
        for (int ms = 0; ms < 1000; ++ms, ++i) {
            set_time(1h + std::chrono::seconds(second) + std::chrono::milliseconds(ms));
            // The number i runs on across the seconds, so the kept lines are 0 to 9, 1000 to 1009
            // and 2000 to 2009.
            if (ms < 10) expected.push_back(warn("line " + std::to_string(i)));
            site(i);
        }
    }
    EXPECT_EQ(records(), expected);
    // The last second's count is written when the log is flushed (at exit).
    flush();
    expected.push_back(suppressed(990));
    EXPECT_EQ(records(), expected);
}

TEST_F(RateLimitTest, WindowThatEndedIsCountedByTheNextRecordOfAnySite) {
    const auto site = [](int i) { KLOG_WARN_LIMITED("net::flood", "line {}", i); };
    for (int i = 0; i < 25; ++i) site(i);
    // One millisecond short of the window's end, so this record must not bring out the 15 lines
    // pending from 25 calls.
    set_time(1h + 999ms);
    KLOG_INFO("veyd", "still inside the window");
    set_time(1h + 1s);
    KLOG_INFO("veyd", "after it");
    KLOG_INFO("veyd", "later");
    const auto got = records();
    // Ten kept lines, the record inside the window, the count, and the two records after it make
    // 14.
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[9], warn("line 9"));
    EXPECT_EQ(got[10], (CapturedRecord{Level::Info, "veyd", "still inside the window"}));
    EXPECT_EQ(got[11], suppressed(15));
    EXPECT_EQ(got[12], (CapturedRecord{Level::Info, "veyd", "after it"}));
    EXPECT_EQ(got[13], (CapturedRecord{Level::Info, "veyd", "later"}));
    // Counted once: the site's next line opens a window without a count.
    site(25);
    EXPECT_EQ(records().back(), warn("line 25"));
    EXPECT_EQ(records().size(), 15u);
}

TEST_F(RateLimitTest, CountIsWrittenAtTheSitesLevelAndEachTargetHasItsOwnAllowance) {
    // The target is a run-time argument here, so one call site serves two targets and the
    // allowance has to be kept for each of them.
    const auto site = [](const char* target, int i) {
        KLOG_ERROR_LIMITED(target, "No connected channels found {}", i);
    };
    const char* const broadcast = "net::p2p::broadcast()";
    const char* const exclude = "net::p2p::broadcast_with_exclude()";
    for (int i = 0; i < 12; ++i) {
        site(broadcast, i);
        site(exclude, i);
    }
    set_time(1h + 1s);
    site(broadcast, 12);
    const auto got = records();
    ASSERT_EQ(got.size(), 23u);
    EXPECT_EQ(got[19], (CapturedRecord{Level::Error, exclude, "No connected channels found 9"}));
    // The site's own count comes first, the other target's with the same line.
    EXPECT_EQ(got[20], suppressed(2, Level::Error, broadcast));
    EXPECT_EQ(got[21], suppressed(2, Level::Error, exclude));
    EXPECT_EQ(got[22], (CapturedRecord{Level::Error, broadcast, "No connected channels found 12"}));
}

TEST_F(RateLimitTest, QuietSiteWritesNoCountAndSuppressedLinesAreNotFormatted) {
    int formatted = 0;
    const auto site = [&formatted] { KLOG_WARN_LIMITED("net::flood", "{}", Counted{&formatted}); };
    for (int i = 0; i < 10; ++i) site();
    // The first window took exactly ten lines, so nothing is pending when the second opens. Of the
    // next 1000 calls ten are kept, which makes 20 formatted values in all.
    set_time(1h + 5s);
    for (int i = 0; i < 1000; ++i) site();
    EXPECT_EQ(formatted, 20);
    ASSERT_EQ(records().size(), 20u);
    EXPECT_EQ(records()[10], warn("counted")) << "ten lines in a window, no count before the next";

    // A line the filters refuse is neither written nor counted.
    const auto debug_site = [&formatted] { KLOG_LIMITED_AT(Level::Debug, "net::flood", "{}", Counted{&formatted}); };
    // The fixture installs Level::Info, so Debug is refused. The last record after the flush is
    // still the 990 of the warning site.
    for (int i = 0; i < 100; ++i) debug_site();
    flush();
    EXPECT_EQ(formatted, 20);
    EXPECT_EQ(records().back(), suppressed(990));
}

TEST_F(RateLimitTest, ThreadsSharingASiteShareItsAllowance) {
    const auto site = [] { KLOG_WARN_LIMITED("net::flood", "from a peer"); };
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    {
        // The threads are joined when this block ends, so no line can arrive after the flush
        // below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) site();
            });
        }
    }
    flush();
    const auto got = records();
    // The clock stands still during the run, so all 20000 calls fall in one window: ten lines and
    // one count of 19990.
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[9], warn("from a peer"));
    EXPECT_EQ(got[10], suppressed(kThreads * kEach - 10));
}

}  // namespace
}  // namespace korvel::log
