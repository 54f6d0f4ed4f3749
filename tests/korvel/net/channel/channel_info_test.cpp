/*
 * Checks a channel's traffic record: the JSON report, which takes the log's entries out as it is
 * made, the setting that leaves the log unset, and the cap at which the log drops its oldest
 * entries.
 */
#include "korvel/net/channel/channel_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korvel::net::channel {
namespace {

TEST(ChannelInfo, ReportHasSortedKeysAndTakesTheLogOut) {
    auto info = ChannelInfo::make(true);
    info.random_id = 7;
    info.remote_node_id = "node";
    info.last_msg = "ping";
    info.last_status = "recv";
    info.log->append({util::time::NanoTimestamp{123}, "recv", "ping"});
    info.log->append({util::time::NanoTimestamp{456}, "send", "pong"});
    EXPECT_EQ(info.report().dump(),
              R"({"last_msg":"ping","last_status":"recv","log":[[123,"recv","ping"],[456,"send","pong"]],)"
              R"("random_id":7,"remote_node_id":"node"})");
    // The report above took both entries, so the array is empty while its key stays.
    EXPECT_EQ(info.report()["log"], nlohmann::json::array());
}

TEST(ChannelInfo, WithoutTheSettingNothingIsLogged) {
    auto info = ChannelInfo::make(false);
    info.log_traffic("recv", "ping");
    EXPECT_FALSE(info.log.has_value());
    EXPECT_EQ(info.report()["log"], nlohmann::json::array());
}

TEST(TrafficLog, KeepsOnlyTheNewestEntriesUpToItsCap) {
    TrafficLog log(3);
    for (int i = 0; i < 5; ++i) {
        log.append({util::time::NanoTimestamp{i}, "recv", std::to_string(i)});
    }
    // Five entries, 0 to 4, into a cap of 3 leave 2, 3 and 4; taking them empties the log.
    const auto entries = log.take();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.front().command, "2");
    EXPECT_EQ(entries.back().command, "4");
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace korvel::net::channel
