/*
 * Checks the JSON that a node reports about its state, sessions, channels and hosts. Two tests
 * read nodes that were made but not started, where the report is fixed by the settings alone; the
 * last connects two nodes and reads the report from both ends. There the waits must come first,
 * because the two sides register the connection independently.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "korvel/net/channel/message.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/session/session_testing.hpp"

namespace korvel::net {
namespace {

using nlohmann::json;
using testing::TestNode;

class SessionReportTest : public testing::SessionTest {};

TEST_F(SessionReportTest, NewNodeReportsEmptySessionsInKeyOrder) {
    auto node = make_node(testing::quick_settings("fresh"));

    // Comparing the dumped text also pins the key order, which nlohmann::json keeps sorted by
    // name. Note that external_addr is a string holding "[]", not a JSON array.
    EXPECT_EQ(run(node->get_info()).dump(),
              R"({"external_addr":"[]","session_inbound":{"connected":{}},"session_manual":{"key":110},)"
              R"("session_outbound":{"hosts":[],"slots":[]},"state":"open"})");
}

TEST_F(SessionReportTest, ExternalAddressesAreShownInTheirDebugForm) {
    auto settings = testing::quick_settings("announcing");
    settings.external_addr = {*Url::parse("tcp://127.0.0.1:1"), *Url::parse("tls://127.0.0.1:2")};
    auto node = make_node(std::move(settings));

    const auto text = run(node->get_info())["external_addr"].get<std::string>();
    EXPECT_TRUE(text.starts_with("[Url { scheme: \"tcp\", cannot_be_a_base: false, ")) << text;
    EXPECT_NE(text.find("}, Url { scheme: \"tls\", "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" }]")) << text;
}

TEST_F(SessionReportTest, ConnectedNodesReportTheirChannelsSlotsAndHosts) {
    const auto url = testing::loopback(testing::free_port());
    auto listener_settings = testing::listening_settings("listener", url);
    auto listener = launch(std::move(listener_settings));
    ASSERT_TRUE(run(testing::listening(url.port().value())));
    auto settings = testing::quick_settings("dialer");
    // Two slots but one known host: one slot connects and the other has nothing to dial, so both
    // slot forms appear in one report.
    settings.outbound_connections = 2;
    settings.channel_log = true;
    settings.channel_heartbeat_seconds = 3600;
    auto dialer = launch(std::move(settings), {url});

    const std::vector<std::string> only_listener = {url.str()};
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return co_await testing::connected_slots(dialer->p2p) == only_listener;
    })));
    ASSERT_TRUE(run(testing::eventually([&]() -> asio::awaitable<bool> {
        co_return (co_await listener->info())["session_inbound"]["connected"].size() == 1;
    })));

    // Must stay a named value, since `slots` and `channel` below are references into it.
    const auto first = run(dialer->info());
    EXPECT_EQ(first["state"], "run");
    EXPECT_EQ(first["session_outbound"]["hosts"], json::array({url.str()}));
    const auto& slots = first["session_outbound"]["slots"];
    ASSERT_EQ(slots.size(), 2u);
    // Either slot may win the host. If slot 1 did, busy is 1 and 1 - busy picks slot 0 as the open
    // one.
    const int busy = slots[0]["state"] == "connected" ? 0 : 1;
    EXPECT_EQ(slots[1 - busy], json({{"addr", nullptr}, {"channel", nullptr}, {"state", "open"}}));
    const auto& channel = slots[busy]["channel"];
    EXPECT_EQ(slots[busy]["addr"], url.str());
    EXPECT_EQ(channel["remote_node_id"], "listener");
    std::string order;
    for (auto it = channel.begin(); it != channel.end(); ++it) {
        order += it.key() + " ";
    }
    EXPECT_EQ(order, "last_msg last_status log random_id remote_node_id ");

    // Traffic between two reports shows in the second only.
    const auto held = run(dialer->p2p->channels().lock())->at(url);
    ASSERT_TRUE(run(held->send(GetAddrsMessage{})));
    const auto second = run(dialer->info())["session_outbound"]["slots"][busy]["channel"];
    // The same id means the same channel, so the two logs can be compared; a reconnect would have
    // started a new one.
    EXPECT_EQ(second["random_id"], channel["random_id"]);
    bool sent_getaddr = false;
    for (const auto& entry : second["log"]) {
        ASSERT_EQ(entry.size(), 3u);
        for (const auto& earlier : channel["log"]) {
            // Every later entry must be newer than all earlier ones, which fails if a report
            // repeats entries already handed out.
            EXPECT_GT(entry[0].get<std::int64_t>(), earlier[0].get<std::int64_t>());
        }
        sent_getaddr = sent_getaddr || (entry[1] == "send" && entry[2] == "getaddr");
    }
    EXPECT_TRUE(sent_getaddr);

    const auto inbound = run(listener->info())["session_inbound"]["connected"];
    // The dialer's side has a port picked by the system, so only the start of the key can be
    // checked.
    const auto peer = inbound.begin().key();
    const auto entry = inbound.begin().value();
    EXPECT_TRUE(peer.starts_with("tcp://127.0.0.1:"));
    EXPECT_EQ(entry[0], json({{"accept_addr", url.str()}}));
    EXPECT_EQ(entry[1]["remote_node_id"], "dialer");
    // The listener did not switch channel_log on, so its log is an empty array in spite of the
    // traffic.
    EXPECT_EQ(entry[1]["log"], json::array());

    run(dialer->shutdown());
    run(listener->shutdown());
}

}  // namespace
}  // namespace korvel::net
