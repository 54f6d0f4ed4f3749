/*
 * Plays the remote end of a link by hand against a ProtocolAddress running on the local end.
 * start_address builds the node, the link, the protocol and the subscriptions in that order, then
 * starts the protocol; a test sends messages from link_.remote and looks at the replies, the log
 * or the node's host store. The handlers run beside the test, so a reply or an "[End]" log line
 * has to be awaited before the store is read. Checks that nothing was sent come after such a reply
 * for the same reason.
 */
#include "korvel/net/protocol/protocol_address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../p2p_testing.hpp"
#include "korvel/net/constants.hpp"

namespace korvel::net::testing {
namespace {

using korvel::log::Level;

constexpr const char* kAddrsTarget = "net::protocol_address::handle_receive_addrs()";
constexpr const char* kGetAddrsTarget = "net::protocol_address::handle_receive_get_addrs()";
// An address without an entry in the resolver table of the ext-addrs test, where it is
// nevertheless kept.
constexpr const char* kOnion = "tor://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion:1";

// Keeps the order of the texts, so a list that is compared with stored() has to be written in
// sorted order. Each text must be a valid URL, because the parse result is dereferenced directly.
std::vector<Url> urls(std::initializer_list<std::string_view> texts) {
    std::vector<Url> out;
    for (auto t : texts) out.push_back(*Url::parse(t));
    return out;
}

std::vector<Url> numbered(std::size_t n) {
    std::vector<Url> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(*Url::parse("tcp://peer" + std::to_string(i) + ".example:1"));
    return out;
}

class ProtocolAddressTest : public NetTest {
protected:
    // The address protocol of a node on the local end of a link made by a
    // session of `kind`; the test plays the remote end.
    void start_address(std::uint32_t kind, std::vector<Url> external_addr, bool localnet = true,
                       std::optional<Url> local_address = std::nullopt) {
        // The node comes first because the local end of the link takes its settings from node_,
        // and init needs both the link and the node.
        Settings settings = test_settings();
        settings.external_addr = std::move(external_addr);
        settings.localnet = localnet;
        node_ = node(settings);
        LinkOptions options;
        options.local_kind = kind;
        options.local_settings = node_->settings();
        options.local_address = std::move(local_address);
        link_ = link(options);
        protocol_ = run(ProtocolAddress::init(link_.local, node_)).value();
        // Subscribed before the link and the protocol start, so that what the protocol sends at
        // its start cannot arrive ahead of its subscriber. A second call in one test replaces the
        // subscriptions together with the link they belong to.
        ext_addrs_.emplace(subscribe<ExtAddrsMessage>(link_.remote));
        get_addrs_.emplace(subscribe<GetAddrsMessage>(link_.remote));
        addrs_.emplace(subscribe<AddrsMessage>(link_.remote));
        start(link_);
        ASSERT_TRUE(run(protocol_->start(executor_)).has_value());
    }

    // Sorted, so that the result can be compared with a list and searched with std::binary_search,
    // which needs sorted input.
    std::vector<Url> stored() {
        auto all = run(node_->hosts()->load_all());
        std::sort(all.begin(), all.end());
        return all;
    }

    P2pPtr node_;
    Link link_;
    ProtocolBasePtr protocol_;
    std::optional<MessageSubscription<ExtAddrsMessage>> ext_addrs_;
    std::optional<MessageSubscription<GetAddrsMessage>> get_addrs_;
    std::optional<MessageSubscription<AddrsMessage>> addrs_;
};

// The announcement needs both an outbound channel and a non-empty address list. The first part
// shows it with both given; each case below takes one of the two away, while the request for
// addresses is still sent.
TEST_F(ProtocolAddressTest, OnlyOutboundChannelsAnnounceTheExternalAddresses) {
    const auto mine = urls({"tcp://203.0.113.1:25551", "tls://203.0.113.1:25552"});
    start_address(SESSION_KIND_OUTBOUND, mine);
    EXPECT_EQ(protocol_->name(), "ProtocolAddress");
    EXPECT_EQ(next(*ext_addrs_).ext_addrs, mine);
    next(*get_addrs_);

    struct Case {
        std::uint32_t kind;
        std::vector<Url> external;
    };
    for (const auto& c : {Case{SESSION_KIND_INBOUND, mine}, Case{SESSION_KIND_MANUAL, mine},
                          Case{SESSION_KIND_OUTBOUND, {}}}) {
        // Each case gets a fresh node, link and set of subscriptions, so nothing received in an
        // earlier round can be mistaken for this one's.
        start_address(c.kind, c.external);
        next(*get_addrs_);
        // Served by another job of the same protocol, so the start is over.
        send(link_.remote, GetAddrsMessage{});
        next(*addrs_);
        EXPECT_FALSE(arrived(*ext_addrs_)) << c.kind;
    }
}

TEST_F(ProtocolAddressTest, EachGetAddrGetsOneReplyWithTheStoredAddresses) {
    start_address(SESSION_KIND_INBOUND, {});
    send(link_.remote, GetAddrsMessage{});
    // An empty store is answered with an empty list, not with silence.
    EXPECT_TRUE(next(*addrs_).addrs.empty());
    EXPECT_TRUE(logged(log_, Level::Debug, kGetAddrsTarget, "Sending 0 addrs"));

    const auto known = urls({"tcp://8.8.4.4:1", "tls://9.9.9.9:2", kOnion});
    run(node_->hosts()->store(known));
    // Two requests are sent before a reply is read, so merging them into one answer would leave
    // the loop below without its second message.
    send(link_.remote, GetAddrsMessage{});
    send(link_.remote, GetAddrsMessage{});
    for (int reply = 0; reply < 2; ++reply) {
        auto got = next(*addrs_).addrs;
        // The order within a reply is not part of what is tested, so it is sorted like stored().
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, stored());
    }
    EXPECT_FALSE(arrived(*addrs_));
}

TEST_F(ProtocolAddressTest, AReplyCarriesARandomSubsetUpToTheCap) {
    start_address(SESSION_KIND_INBOUND, {});
    // 500 more than a reply may carry, so the protocol has to choose a subset.
    run(node_->hosts()->store(numbered(kMaxAddrsPerReply + 500)));
    const auto all = stored();
    send(link_.remote, GetAddrsMessage{});
    const auto sent = next(*addrs_).addrs;
    EXPECT_EQ(sent.size(), kMaxAddrsPerReply);
    // The set drops repeats, so an equal size proves that the reply names no URL twice; the search
    // below proves that each of them came from the store.
    EXPECT_EQ(std::set<Url>(sent.begin(), sent.end()).size(), kMaxAddrsPerReply);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const Url& u) {
        return std::binary_search(all.begin(), all.end(), u);
    }));
}

// Long URLs (a localnet store keeps them) would make 1,000 of them too big
// for one "addr" payload: the reply takes as many as fit.
TEST_F(ProtocolAddressTest, AReplyFitsTheAddrPayloadCap) {
    start_address(SESSION_KIND_INBOUND, {});
    std::vector<Url> long_urls;
    // Starting at 1,000 gives each index four digits and so each URL the same length: 10 + 4 + 11
    // + 1,000 = 1,025 characters, which leaves 3 of the 1,028 bytes counted below for its
    // encoding. Indexes from 0 would vary in length and break the exact count.
    for (std::size_t i = 1'000; i < 2'200; ++i) {
        long_urls.push_back(*Url::parse("tcp://peer" + std::to_string(i) + ".example:1/" + std::string(1'000, 'p')));
    }
    run(node_->hosts()->store(long_urls));
    const auto all = stored();
    send(link_.remote, GetAddrsMessage{});
    const auto sent = next(*addrs_);
    // Measured on the message serialized again, which includes the count in front of the URLs.
    EXPECT_LE(korvel_serial::serialize(sent).size(), kAddrsPayloadCap);
    // Each URL takes 1,028 bytes after the 3-byte count: as many as fit, all
    // different, all stored.
    EXPECT_EQ(sent.addrs.size(), (kAddrsPayloadCap - 3) / 1'028);
    EXPECT_EQ(std::set<Url>(sent.addrs.begin(), sent.addrs.end()).size(), sent.addrs.size());
    EXPECT_TRUE(std::all_of(sent.addrs.begin(), sent.addrs.end(), [&](const Url& u) {
        return std::binary_search(all.begin(), all.end(), u);
    }));
}

TEST_F(ProtocolAddressTest, ReceivedAddrsAreCountedThenFilteredIntoTheStore) {
    // Outside localnet mode, so that the store filters out the loopback addresses; the other tests
    // that fill the store with numbered URLs keep the default of true.
    start_address(SESSION_KIND_INBOUND, {}, false);
    send(link_.remote,
         AddrsMessage{urls({"tcp://127.0.0.1:1", "tcp://127.0.0.1:2", "tcp://localhost:3"})});
    // These messages get no reply to wait for, so the end of the store call marks the moment when
    // the store may be read.
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net::hosts::store()", "hosts::store() [End]"));
    EXPECT_TRUE(logged(log_, Level::Debug, kAddrsTarget, "received 3 addrs"));
    EXPECT_TRUE(stored().empty());
}

// The cap applies while the message is decoded: the count logged is what was kept.
TEST_F(ProtocolAddressTest, OneMessageYieldsAtMostTheCap) {
    start_address(SESSION_KIND_INBOUND, {});
    // The sender does not cut the list; 500 addresses too many go out, and the receiving end drops
    // them.
    send(link_.remote, AddrsMessage{numbered(kMaxAddrsPerMessage + 500)});
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net::hosts::store()", "hosts::store() [End]"));
    EXPECT_TRUE(logged(log_, Level::Debug, kAddrsTarget,
                         "received " + std::to_string(kMaxAddrsPerMessage) + " addrs"));
    EXPECT_EQ(stored().size(), kMaxAddrsPerMessage);
}

TEST_F(ProtocolAddressTest, ExtAddrsKeepOnlyWhatTheConnectionAddressShares) {
    // Fixed answers for the name lookups: peer.example and peer-alias.example share one IP
    // address, other.example has a different one.
    table_ = veyd_test::TableResolver({{"peer.example", {"93.184.216.34"}},
                                       {"peer-alias.example", {"93.184.216.34"}},
                                       {"other.example", {"198.41.0.4"}}});
    start_address(SESSION_KIND_INBOUND, {}, false, *Url::parse("tcp://peer-alias.example:9"));
    const std::string connection = link_.local->address().str();
    send(link_.remote, ExtAddrsMessage{urls({kOnion, "tcp://peer.example:1", "tcp://other.example:1"})});
    ASSERT_TRUE(log_.wait_for(Level::Debug, "net::hosts::store_ext()", "hosts::store_ext() [End]"));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::protocol_address::handle_receive_ext_addrs()",
                         "ProtocolAddress::handle_receive_ext_addrs() received 3 addrs"));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::hosts::filter_non_resolving()",
                         "hosts::filter_non_resolving() [Connection address: " + connection + "]"));
    // Of three received, other.example is dropped for its different IP address. The onion address
    // stays although it shares nothing with the connection by lookup.
    EXPECT_EQ(stored(), urls({"tcp://peer.example:1", kOnion}));
}

}  // namespace
}  // namespace korvel::net::testing
