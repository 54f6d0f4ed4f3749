// A leaf node relays every item to nobody: its error line is written ten times
// a second, then counted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"
#include "p2p_testing.hpp"

namespace korvel::net::testing {
namespace {

using log::Level;
using veyd_test::CapturedRecord;

// Every broadcast of the test falls in one window of the rate limits.
std::chrono::steady_clock::time_point frozen() { return std::chrono::steady_clock::time_point{}; }

class P2pLogFloodTest : public NetTest {
protected:
    veyd_test::LogCapture flood_log_{Level::Info, frozen};
};

TEST_F(P2pLogFloodTest, LeafNodeWritesTenNoChannelLinesAndTheirCount) {
    auto p2p = node(test_settings());
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(run(p2p->broadcast(PingMessage{1})).has_value());
    log::flush();
    const CapturedRecord line{Level::Error, "net::p2p::broadcast()", "P2P::broadcast: No connected channels found"};
    std::vector<CapturedRecord> expected(10, line);
    expected.push_back({Level::Error, "net::p2p::broadcast()", "(990 similar lines suppressed)"});
    std::vector<CapturedRecord> got;
    for (const auto& r : flood_log_.records()) {
        if (r.target == "net::p2p::broadcast()") got.push_back(r);
    }
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace korvel::net::testing
