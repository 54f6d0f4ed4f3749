// Eight nodes in one process on loopback: two seeds and six nodes with
// outbound slots, all listening and announcing their addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "korvel/net/p2p.hpp"
#include "korvel/net/session/session_testing.hpp"

namespace korvel::net {
namespace {

using testing::TestNode;

constexpr std::size_t kSeeds = 2;
constexpr std::size_t kNodes = 8;

class NetworkTest : public testing::SessionTest {
protected:
    NetworkTest() {
        for (std::size_t i = 0; i < kNodes; ++i) {
            urls_.push_back(testing::loopback(testing::free_port()));
        }
    }

    // Every node listens on its URL and announces it; the non-seeds bootstrap
    // from both seeds and keep a slot for every other node.
    Settings settings_of(std::size_t i) {
        auto settings = testing::listening_settings("node" + std::to_string(i), urls_[i]);
        if (i >= kSeeds) {
            settings.seeds = {urls_.begin(), urls_.begin() + kSeeds};
            settings.outbound_connections = kNodes - 1;
            settings.peer_discovery = true;
        }
        return settings;
    }

    // The other nodes' URLs among `alive`.
    std::set<std::string> others(std::size_t i, const std::vector<std::size_t>& alive) {
        std::set<std::string> out;
        for (auto j : alive) {
            if (j != i) {
                out.insert(urls_[j].str());
            }
        }
        return out;
    }

    asio::awaitable<bool> slots_reach(std::size_t i, const std::vector<std::size_t>& alive) {
        const auto slots = co_await testing::connected_slots(nodes_[i]->p2p);
        co_return std::set<std::string>(slots.begin(), slots.end()) == others(i, alive);
    }

    asio::awaitable<bool> hosts_know(std::size_t i, const std::vector<std::size_t>& alive) {
        std::set<std::string> known;
        const auto stored = co_await nodes_[i]->p2p->hosts()->load_all();
        for (const auto& url : stored) {
            known.insert(url.str());
        }
        const auto wanted = others(i, alive);
        co_return std::includes(known.begin(), known.end(), wanted.begin(), wanted.end());
    }

    // Every non-seed's slots hold exactly the other live nodes, and every
    // live node's hosts store knows them.
    bool settled(const std::vector<std::size_t>& alive) {
        return run(testing::eventually([&]() -> asio::awaitable<bool> {
            for (auto i : alive) {
                bool slots_done = true;
                if (i >= kSeeds) {
                    slots_done = co_await slots_reach(i, alive);
                }
                const bool hosts_done = co_await hosts_know(i, alive);
                if (!slots_done || !hosts_done) {
                    co_return false;
                }
            }
            co_return true;
        }));
    }

    std::vector<Url> urls_;
    std::vector<std::shared_ptr<TestNode>> nodes_;
};

TEST_F(NetworkTest, NodesFillTheirSlotsLearnEveryAddressAndStayConnectedWhenTwoLeave) {
    for (std::size_t i = 0; i < kSeeds; ++i) {
        nodes_.push_back(launch(settings_of(i)));
        ASSERT_TRUE(run(testing::listening(urls_[i].port().value())));
    }
    for (std::size_t i = kSeeds; i < kNodes; ++i) {
        nodes_.push_back(launch(settings_of(i)));
    }
    std::vector<std::size_t> all(kNodes);
    std::iota(all.begin(), all.end(), 0);
    ASSERT_TRUE(settled(all));

    // A seed and an ordinary node leave; the seeds are not needed any more.
    const std::vector<std::size_t> leaving = {0, kNodes - 1};
    for (auto i : leaving) {
        run(nodes_[i]->shutdown());
    }
    std::vector<std::size_t> rest;
    std::copy_if(all.begin(), all.end(), std::back_inserter(rest),
                 [&](std::size_t i) { return std::find(leaving.begin(), leaving.end(), i) == leaving.end(); });
    EXPECT_TRUE(settled(rest));
    for (auto i : rest) {
        const auto info = run(nodes_[i]->info());
        EXPECT_EQ(info["state"], "run");
        if (i < kSeeds) {
            // The seed left holds an inbound channel from every remaining ordinary node.
            EXPECT_GE(info["session_inbound"]["connected"].size(), rest.size() - 1);
        }
    }
    for (auto i : rest) {
        run(nodes_[i]->shutdown());
    }
}

}  // namespace
}  // namespace korvel::net
