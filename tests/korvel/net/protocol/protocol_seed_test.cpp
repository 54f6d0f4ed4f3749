/*
 * Runs ProtocolSeed on the local end while the test plays the seed on the remote end. prepare
 * builds the node and the link and subscribes, but does not start the protocol; start_seed
 * launches it in the background, because its start finishes only when the seed has answered or the
 * channel has stopped. The test then waits for the request, sends a reply or stops the channel,
 * and collects the result from the future. The order of the messages is read from the seed's own
 * channel log.
 */
#include "korvel/net/protocol/protocol_seed.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "../p2p_testing.hpp"

namespace korvel::net::testing {
namespace {

using korvel::log::Level;

constexpr const char* kStartTarget = "net::protocol_seed::start()";

// Each text must be a valid URL, because the parse result is dereferenced directly.
std::vector<Url> urls(std::initializer_list<std::string_view> texts) {
    std::vector<Url> out;
    for (auto t : texts) out.push_back(*Url::parse(t));
    return out;
}

class ProtocolSeedTest : public NetTest {
protected:
    // The seed protocol of a node (outside localnet mode) on the local end;
    // the remote end is the seed, played by the test, with its traffic log on.
    void prepare(std::vector<Url> external_addr) {
        Settings settings = test_settings();
        // Needed for the filtering: it makes the node drop the loopback address in the first
        // test's reply.
        settings.localnet = false;
        settings.external_addr = std::move(external_addr);
        node_ = node(settings);
        Settings seed_settings = test_settings();
        // seed_received reads this log, so it has to be on at the remote end; the node's end keeps
        // its own settings.
        seed_settings.channel_log = true;
        LinkOptions options;
        options.local_kind = SESSION_KIND_SEED;
        options.local_settings = node_->settings();
        options.remote_settings = std::make_shared<const Settings>(seed_settings);
        link_ = link(options);
        protocol_ = run(ProtocolSeed::init(link_.local, node_)).value();
        // Subscribed before the link starts, and the protocol starts later still, so neither
        // message can be missed.
        get_addrs_.emplace(subscribe<GetAddrsMessage>(link_.remote));
        ext_addrs_.emplace(subscribe<ExtAddrsMessage>(link_.remote));
        start(link_);
    }

    std::future<Result<>> start_seed() {
        // Waiting for start here would block the test, which still has to send the answer that
        // start is waiting for.
        return asio::co_spawn(executor_->new_strand(), protocol_->start(executor_), asio::use_future);
    }

    // The commands the seed received, in order.
    std::vector<std::string> seed_received() {
        std::vector<std::string> out;
        // Kept in a variable because the loop walks over a part of it; a temporary could be gone
        // before the first entry is read.
        const auto info = link_.remote->get_info();
        for (const auto& entry : info["log"]) {
            // An entry holds the direction at index 1 and the command at index 2.
            if (entry[1] == "recv") out.push_back(entry[2]);
        }
        return out;
    }

    P2pPtr node_;
    Link link_;
    ProtocolBasePtr protocol_;
    std::optional<MessageSubscription<GetAddrsMessage>> get_addrs_;
    std::optional<MessageSubscription<ExtAddrsMessage>> ext_addrs_;
};

TEST_F(ProtocolSeedTest, AnnouncesItselfAsksOnceAndStoresTheFilteredReply) {
    const auto mine = urls({"tcp://203.0.113.1:25551", "tls://203.0.113.1:25552"});
    prepare(mine);
    EXPECT_EQ(protocol_->name(), "ProtocolSeed");
    auto done = start_seed();
    // The request is the second message sent, so once it is here the announcement has arrived too
    // and both are in the log checked below.
    next(*get_addrs_);
    EXPECT_EQ(next(*ext_addrs_).ext_addrs, mine);
    EXPECT_EQ(seed_received(), (std::vector<std::string>{"extaddr", "getaddr"}));

    // Asked by the seed in turn, the node answers nothing: no other job runs.
    auto answers = subscribe<AddrsMessage>(link_.remote);
    // Sent ahead of the reply, so the node has this request in front of it before its start can
    // finish.
    send(link_.remote, GetAddrsMessage{});
    send(link_.remote, AddrsMessage{urls({"tcp://8.8.4.4:1", "tcp://127.0.0.1:2"})});
    EXPECT_TRUE(done.get().has_value());
    // Two addresses were received and logged, but the loopback one did not pass the filter.
    EXPECT_EQ(run(node_->hosts()->load_all()), urls({"tcp://8.8.4.4:1"}));
    EXPECT_TRUE(logged(log_, Level::Debug, kStartTarget, "Received 2 addrs"));
    EXPECT_TRUE(logged(log_, Level::Debug, kStartTarget, "END"));
    EXPECT_FALSE(arrived(answers));
}

TEST_F(ProtocolSeedTest, WithoutExternalAddressesItOnlyAsks) {
    prepare({});
    auto done = start_seed();
    next(*get_addrs_);
    // An empty reply is still a reply and ends the start with success.
    send(link_.remote, AddrsMessage{});
    EXPECT_TRUE(done.get().has_value());
    EXPECT_EQ(seed_received(), std::vector<std::string>{"getaddr"});
    EXPECT_TRUE(logged(log_, Level::Debug, kStartTarget, "Received 0 addrs"));
    EXPECT_TRUE(run(node_->hosts()->is_empty()));
    // No announcement means no log line from that step either, not just no message.
    EXPECT_TRUE(messages(log_, "net::protocol_seed::send_self_address()").empty());
}

TEST_F(ProtocolSeedTest, AChannelThatStopsFirstEndsItWithTheStop) {
    prepare({});
    auto done = start_seed();
    // The request is out, so the stop below hits the protocol while it waits for the reply.
    next(*get_addrs_);
    run(link_.local->stop());
    auto result = done.get();
    ASSERT_FALSE(result.has_value());
    // The waiting start reports the stop as its own error, and it does not reach the "END" line.
    EXPECT_EQ(result.error(), Error(ErrorTag::ChannelStopped));
    EXPECT_FALSE(logged(log_, Level::Debug, kStartTarget, "END"));
}

}  // namespace
}  // namespace korvel::net::testing
