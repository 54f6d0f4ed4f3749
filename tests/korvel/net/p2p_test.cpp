#include "korvel/net/p2p.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "p2p_testing.hpp"

namespace korvel::net::testing {
namespace {

using korvel::log::Level;

Url url(std::string_view text) { return *Url::parse(text); }

class P2pTest : public NetTest {
protected:
    P2p::ChannelMap channel_map(const P2pPtr& p2p) {
        auto copy = [](P2pPtr n) -> asio::awaitable<P2p::ChannelMap> {
            co_return *co_await n->channels().lock();
        };
        return run(copy(p2p));
    }

    // `n` started links whose local ends are stored in the node.
    std::vector<Link> stored_links(const P2pPtr& p2p, int n, LinkOptions options = {}) {
        std::vector<Link> links;
        for (int i = 0; i < n; ++i) {
            links.push_back(link(options));
            start(links.back());
            run(p2p->store(links.back().local));
        }
        return links;
    }
};

TEST_F(P2pTest, StoreRemoveAndExistsKeepTheNewestChannelOfAnAddress) {
    auto p2p = node(test_settings());
    auto stored = get(p2p->subscribe_channel());
    LinkOptions same;
    same.local_address = url("tcp://peer.example:1");
    auto older = link(same);
    auto newer = link(same);
    auto other = link();
    const Url address = url("tcp://peer.example:1");

    EXPECT_FALSE(run(p2p->exists(address)));
    run(p2p->store(older.local));
    EXPECT_TRUE(run(p2p->exists(address)));
    run(p2p->store(newer.local));
    EXPECT_EQ(channel_map(p2p).at(address), newer.local);
    EXPECT_EQ(*get(stored.receive()).value(), older.local);
    EXPECT_EQ(*get(stored.receive()).value(), newer.local);

    // The old channel stops and its watcher removes it: the newer one stays.
    run(older.local->stop());
    run(p2p->remove(older.local));
    EXPECT_EQ(channel_map(p2p).at(address), newer.local);
    run(p2p->remove(other.local));
    EXPECT_EQ(channel_map(p2p).size(), 1U);
    run(p2p->remove(newer.local));
    EXPECT_FALSE(run(p2p->exists(address)));
    run(stored.unsubscribe());
}

TEST_F(P2pTest, PendingSetAndDiscoveryFlag) {
    auto p2p = node(test_settings());
    const Url address = url("tcp://peer.example:1");
    EXPECT_TRUE(run(p2p->add_pending(address)));
    EXPECT_FALSE(run(p2p->add_pending(address)));
    run(p2p->remove_pending(address));
    run(p2p->remove_pending(address));
    EXPECT_TRUE(run(p2p->add_pending(address)));

    EXPECT_FALSE(run(p2p->start_discovery()));
    EXPECT_TRUE(run(p2p->start_discovery()));
    run(p2p->stop_discovery());
    EXPECT_FALSE(run(p2p->start_discovery()));
}

TEST_F(P2pTest, RandomChannelNeverPicksASeed) {
    Settings settings = test_settings();
    settings.seeds = {url("tcp://seed.example:1")};
    auto p2p = node(settings);
    EXPECT_EQ(run(p2p->random_channel()), nullptr);
    LinkOptions seed;
    seed.local_address = url("tcp://seed.example:1");
    stored_links(p2p, 1, seed);
    EXPECT_EQ(run(p2p->random_channel()), nullptr);
    auto peers = stored_links(p2p, 2);
    for (int i = 0; i < 20; ++i) {
        const auto picked = run(p2p->random_channel());
        EXPECT_TRUE(picked == peers[0].local || picked == peers[1].local);
    }
}

TEST_F(P2pTest, BroadcastReachesEveryPeerButTheExcluded) {
    auto p2p = node(test_settings());
    EXPECT_TRUE(run(p2p->broadcast(PingMessage{1})).has_value());
    EXPECT_TRUE(
        logged(log_, Level::Error, "net::p2p::broadcast()", "P2P::broadcast: No connected channels found"));

    auto links = stored_links(p2p, 3);
    std::vector<MessageSubscription<PingMessage>> pings;
    for (const auto& l : links) pings.push_back(subscribe<PingMessage>(l.remote));
    EXPECT_TRUE(run(p2p->broadcast(PingMessage{2})).has_value());
    for (auto& sub : pings) EXPECT_EQ(next(sub).nonce, 2U);

    EXPECT_TRUE(
        run(p2p->broadcast_with_exclude(PingMessage{3}, {links[0].local->address()})).has_value());
    EXPECT_EQ(next(pings[1]).nonce, 3U);
    EXPECT_EQ(next(pings[2]).nonce, 3U);
    EXPECT_FALSE(arrived(pings[0]));

    std::vector<Url> everyone;
    for (const auto& l : links) everyone.push_back(l.local->address());
    EXPECT_TRUE(run(p2p->broadcast_with_exclude(PingMessage{4}, everyone)).has_value());
    EXPECT_TRUE(logged(log_, Level::Error, "net::p2p::broadcast_with_exclude()",
                         "P2P::broadcast_with_exclude: No connected channels found"));
}

TEST_F(P2pTest, AFailedSendIsLoggedAndTheOthersAreDelivered) {
    auto p2p = node(test_settings());
    auto links = stored_links(p2p, 3);
    std::vector<MessageSubscription<PingMessage>> pings;
    for (const auto& l : links) pings.push_back(subscribe<PingMessage>(l.remote));
    run(links[1].local->stop());
    EXPECT_TRUE(run(p2p->broadcast(PingMessage{5})).has_value());
    EXPECT_EQ(next(pings[0]).nonce, 5U);
    EXPECT_EQ(next(pings[2]).nonce, 5U);
    const auto lines = messages(log_, "net::p2p::broadcast()");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "P2P::broadcast: Broadcasting message to " + links[1].local->address().str() +
                             " failed: Channel stopped"),
              1);
}

// A broadcast only queues: a peer that reads nothing misses what its full
// queue cannot take (one error line each) and holds up nobody. Its stall
// time-out is far off here; the channel tests show it cut off.
TEST_F(P2pTest, ABroadcastNeverWaitsOnAPeerThatStopsReading) {
    ChannelOptions options;
    options.outgoing_stall_timeout = std::chrono::hours(1);
    options.outgoing_packets = 4;
    auto p2p = node(test_settings(), options);
    LinkOptions link_options;
    link_options.local_channel = options;
    auto readers = stored_links(p2p, 2, link_options);
    link_options.socket_buffer = 4096;
    auto stalled = link(link_options);
    stalled.local->start(executor_);  // the remote end never reads
    run(p2p->store(stalled.local));
    std::vector<MessageSubscription<AddrsMessage>> addrs;
    for (const auto& l : readers) addrs.push_back(subscribe<AddrsMessage>(l.remote));

    std::vector<Url> urls;
    for (int i = 0; i < 300; ++i) urls.push_back(url("tcp://10.0.0." + std::to_string(i % 250) + ":4000"));
    const std::string failed = "P2P::broadcast: Broadcasting message to " + stalled.local->address().str() +
                               " failed: Channel timed out";
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(run(p2p->broadcast(AddrsMessage(urls))).has_value());
        for (auto& sub : addrs) EXPECT_EQ(next(sub).addrs.size(), urls.size());
    }
    EXPECT_TRUE(logged(log_, Level::Error, "net::p2p::broadcast()", failed));
    // Still running: nothing waited for it to be cut off.
    auto stop = get(stalled.local->subscribe_stop());
    ASSERT_TRUE(stop.has_value());
    run(stop->unsubscribe());
}

TEST_F(P2pTest, StartThenRunWithNothingConfiguredWaitsForStop) {
    auto p2p = node(test_settings());
    EXPECT_EQ(run(p2p->state()), P2pState::Open);
    EXPECT_TRUE(run(p2p->start(executor_)).has_value());
    EXPECT_EQ(to_string(run(p2p->state())), "started");
    EXPECT_EQ(messages(log_, "net::p2p::start()"),
              (std::vector<std::string>{"P2p::start() [BEGIN]", "P2p::start() [END]"}));

    auto running = asio::co_spawn(executor_->new_strand(), p2p->run(executor_), asio::use_future);
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net::p2p::run()", "P2p::run() [BEGIN]"));
    run(p2p->stop());
    EXPECT_TRUE(running.get().has_value());
    EXPECT_EQ(messages(log_, "net::p2p::run()"),
              (std::vector<std::string>{"P2p::run() [BEGIN]", "P2p::run() [END]"}));
    EXPECT_EQ(to_string(run(p2p->state())), "run");
}

TEST_F(P2pTest, NewNodeCarriesTheDefaultProtocols) {
    auto p2p = node(test_settings());
    auto l = link();
    auto names = [&](std::uint32_t kind) {
        std::vector<std::string> out;
        const auto attached = run(p2p->protocol_registry().attach(kind, l.local, p2p));
        for (const auto& p : attached.value()) out.emplace_back(p->name());
        return out;
    };
    EXPECT_EQ(names(SESSION_KIND_SEED), (std::vector<std::string>{"ProtocolPing", "ProtocolSeed"}));
    EXPECT_EQ(names(SESSION_KIND_OUTBOUND),
              (std::vector<std::string>{"ProtocolPing", "ProtocolAddress"}));
    // Kind bits above the four known ones still select the address protocol.
    EXPECT_EQ(names(0x100), std::vector<std::string>{"ProtocolAddress"});

    run(l.local->stop());
    auto attached = run(p2p->protocol_registry().attach(SESSION_KIND_INBOUND, l.local, p2p));
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error(), Error(ErrorTag::ChannelStopped));
}

}  // namespace
}  // namespace korvel::net::testing
