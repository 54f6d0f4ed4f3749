/*
 * Measures how far apart a node's connection attempts come when the settings behind their pauses
 * are 0. A log sink stamps the arrival of one chosen line, the fixture launches a node with that
 * sink installed and takes the first three stamps, and the test compares the two gaps between them
 * with kMinRetryPause. The sink has to be installed before the launch, or the first attempts would
 * go by unstamped.
 */
#include "korvel/net/session/retry_pause.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/session/session_testing.hpp"

namespace korvel::net {
namespace {

using Clock = std::chrono::steady_clock;

// When each record of one target and text was written.
class LineTimes final : public log::Sink {
public:
    LineTimes(std::string target, std::string message) : target_(std::move(target)), message_(std::move(message)) {}

    void write(const log::Record& record) override {
        if (record.target != target_ || record.message != message_) return;
        {
            const std::lock_guard lock(mutex_);
            // Stamping under the lock keeps times_ in ascending order even when several threads
            // log at once, so the gaps are never negative.
            times_.push_back(Clock::now());
        }
        written_.notify_all();
    }

    // The first `n` times, or fewer when they do not come within the bound.
    std::vector<Clock::time_point> first(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first sleep, so lines that came before this call
        // count too. The result is not needed, as the size tells a timeout.
        written_.wait_for(lock, testing::kConditionBound, [&] { return times_.size() >= n; });
        // After a timeout the minimum keeps the end iterator inside the vector: with n = 3 and two
        // stamps, two come back.
        return std::vector<Clock::time_point>(times_.begin(), times_.begin() + std::min(n, times_.size()));
    }

private:
    const std::string target_;
    const std::string message_;
    std::mutex mutex_;
    std::condition_variable written_;
    std::vector<Clock::time_point> times_;
};

class RetryPauseTest : public testing::SessionTest {
protected:
    // Takes the sink out of the logger, so that later tests don't write to it.
    ~RetryPauseTest() override { log::install(log::Level::Off, {}, {}); }

    // Installs the sink, launches the node and returns the first three times its line came.
    std::vector<Clock::time_point> lines_of(Settings settings, const std::string& target, const std::string& line) {
        auto times = std::make_shared<LineTimes>(target, line);
        log::install(log::Level::Debug, {}, {times});
        auto node = launch(std::move(settings));
        auto first = times->first(3);
        run(node->shutdown());
        return first;
    }
};

// A setting of 0 would have these loops spin; they wait kMinRetryPause instead.
TEST_F(RetryPauseTest, ZeroSettingsStillPauseBetweenAttempts) {
    auto outbound = testing::quick_settings("slot");
    outbound.outbound_connections = 1;
    outbound.outbound_retry_seconds = 0;

    // The port is released again before the node dials it, so connecting fails and the manual
    // session has to retry.
    const auto dead = testing::loopback(testing::free_port());
    auto manual = testing::quick_settings("manual");
    manual.peers = {dead};
    manual.connect_timeout_seconds = 0;

    struct Case {
        const char* name;
        Settings settings;
        std::string target;
        std::string line;
    };
    const Case cases[] = {
        {"empty outbound slot", outbound, "net::outbound_session", "Retrying connect slot #0"},
        {"unreachable manual peer", manual, "net::manual_session", "Connecting to manual outbound [" + dead.str() + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto times = lines_of(c.settings, c.target, c.line);
        // Stops here on a timeout, since times[1] and times[2] would be out of range.
        ASSERT_EQ(times.size(), 3u);
        EXPECT_GE(times[1] - times[0], kMinRetryPause);
        EXPECT_GE(times[2] - times[1], kMinRetryPause);
    }
}

}  // namespace
}  // namespace korvel::net
