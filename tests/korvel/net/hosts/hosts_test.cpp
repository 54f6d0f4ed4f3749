/*
 * Checks which URLs a Hosts store keeps and which log line explains each drop. Names resolve
 * through a fixed table, so the results do not depend on the network and look-ups can be counted.
 * Outside localnet mode store() filters by transport, length, host form and address range, and
 * store_ext() also compares addresses with those of the connection the list came from; in localnet
 * mode both skip the filters. Most tests make a new store, run one of the two calls and compare
 * the sorted content. The last tests cover the private address tables and resolve_url, in part
 * with the system's resolver.
 */
#include "korvel/net/hosts/hosts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/net/hosts/hosts_filter.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"
#include "korvel/net/net_testing.hpp"
#include "support/table_resolver.hpp"

namespace korvel::net {
namespace {

using testing::logged;
using testing::messages;
using korvel::log::Level;
using veyd_test::TableResolver;

// The name has 32 + 24 = 56 base32 characters, the length of a v3 onion name. It need not exist,
// as the store judges it by form alone.
constexpr const char* kOnion =
    "tor://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion:25551";

// Dereferences the parse result unchecked, so it is only for texts that are valid URLs.
Url url(std::string_view text) { return *Url::parse(text); }

std::vector<Url> urls(std::initializer_list<std::string_view> texts) {
    std::vector<Url> out;
    for (auto t : texts) out.push_back(url(t));
    return out;
}

// Makes comparisons independent of the store's order. An expected list written out in a test must
// be in byte order too: '1' before '[' before 'e'.
std::vector<std::string> sorted_texts(const std::vector<Url>& list) {
    std::vector<std::string> out;
    for (const auto& u : list) out.push_back(u.str());
    std::sort(out.begin(), out.end());
    return out;
}

class HostsTest : public veyd_test::ExecutorTest {
protected:
    // The overlaps matter to the store_ext tests: peer.example shares 2001:4860::8888 with
    // public6.example and nothing with other.example. mixed.example has a private and a public
    // address, lan.example only private ones. A name that is not listed, such as nowhere.example,
    // fails to resolve.
    TableResolver table_{TableResolver::Table{
        {"LOCALHOST", {"127.0.0.1"}},
        {"mixed.example", {"10.1.2.3", "93.184.216.34"}},
        {"lan.example", {"192.168.1.1", "192.168.1.2"}},
        {"ula.example", {"fd00::1"}},
        {"public6.example", {"2001:4860::8888"}},
        {"peer.example", {"93.184.216.34", "2001:4860::8888"}},
        {"other.example", {"198.41.0.4"}},
    }};
    veyd_test::LogCapture log_{korvel::log::Level::Debug};

    // The table's resolver is passed in both modes, so that lookups() can show that localnet mode
    // does not use it.
    HostsPtr make(bool localnet) { return Hosts::make(localnet, table_.resolver()); }

    std::vector<std::string> stored(const HostsPtr& hosts) {
        return sorted_texts(run(hosts->load_all()));
    }
};

TEST_F(HostsTest, LocalnetFilterDropsLocalHostsByExactText) {
    // LOCALHOST in capitals passes, because the match is on the exact text. In the next test
    // store() drops the same URL, but only after resolving it to 127.0.0.1.
    const auto kept = filter_localnet(urls({"tcp://localhost:8000", "tls://0.0.0.0:1", "tcp://[::]:1",
                                            "tcp://[::1]:1", "tcp://127.0.0.1:1", "tcp://LOCALHOST:8000",
                                            "unix:/tmp/peer.sock", "tls://8.8.4.4:25551"}));
    EXPECT_EQ(sorted_texts(kept),
              (std::vector<std::string>{"tcp://LOCALHOST:8000", "tls://8.8.4.4:25551"}));
    const char* target = "net::hosts::filter_localnet()";
    for (const char* dropped : {"tcp://localhost:8000", "tls://0.0.0.0:1", "tcp://[::]:1",
                                "tcp://[::1]:1", "tcp://127.0.0.1:1"}) {
        EXPECT_TRUE(
            logged(log_, Level::Debug, target,
                     std::string("hosts::filter_localnet() [Filtered localnet addr: ") + dropped + "]"))
            << dropped;
    }
    // A unix URL has no host to compare, so it is dropped with a warning instead of the debug
    // line.
    EXPECT_TRUE(logged(log_, Level::Warn, target,
                         "hosts::filter_localnet() [unix:/tmp/peer.sock addr.host_str is empty, "
                         "skipping.]"));
}

// Each URL alone through `store`, outside localnet mode: stored or not, and
// the line that says why.
TEST_F(HostsTest, StoreFiltersEachSchemeHostAsTheTableSays) {
    struct Case {
        const char* url;
        bool stored;
        Level level;
        const char* line;
    };
    const char* t = "net::hosts::filter_invalid()";
    // The IPv6 literal goes because it names no domain, not because of its range, while an IPv4
    // literal is judged by its range. Of the two bad onion names, the first has only 16
    // characters; the second has all 56 but ends in '1', which is not a base32 character.
    const Case cases[] = {
        {"tls://8.8.4.4:25551", true, Level::Debug, nullptr},
        {"tls://[2001:db8::1]:25551", false, Level::Debug,
         "hosts::filter_invalid() [Filtered domainless url: tls://[2001:db8::1]:25551]"},
        {"tls://203.0.113.9:25551", false, Level::Debug,
         "hosts::filter_invalid() [Filtered private-range IPv4: 203.0.113.9]"},
        {"tcp://LOCALHOST:8000", false, Level::Debug,
         "hosts::filter_invalid() [Filtered private-range IPv4: 127.0.0.1]"},
        {"tcp://example.org", false, Level::Warn,
         "hosts::filter_invalid() [Failed resolving socket_addrs for tcp://example.org]"},
        {"tcp://nowhere.example:1", false, Level::Warn,
         "hosts::filter_invalid() [Failed resolving socket_addrs for tcp://nowhere.example:1]"},
        {"tcp://mixed.example:1", true, Level::Debug,
         "hosts::filter_invalid() [Filtered private-range IPv4: 10.1.2.3]"},
        {"tcp://lan.example:1", false, Level::Debug,
         "hosts::filter_invalid() [Filtered unresolvable URL: tcp://lan.example:1]"},
        {"tcp://ula.example:1", false, Level::Debug,
         "hosts::filter_invalid() [Filtered private range IPv6: fd00::1]"},
        {"tcp+tls://public6.example:1", true, Level::Debug, nullptr},
        {kOnion, true, Level::Debug, nullptr},
        {"tor://abcdefghijklmnop.onion:25551", false, Level::Warn,
         "hosts::filter_invalid() [Got invalid onion address: tor://abcdefghijklmnop.onion:25551]"},
        {"tor://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvw1.onion:1", false, Level::Warn,
         "hosts::filter_invalid() [Got invalid onion address: "
         "tor://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvw1.onion:1]"},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps the expected size at 0 or 1. The log is shared, which
        // works because each expected line names a URL or address that belongs to one case.
        auto hosts = make(false);
        run(hosts->store(urls({c.url})));
        EXPECT_EQ(stored(hosts).size(), c.stored ? 1U : 0U) << c.url;
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(log_, c.level, t, c.line)) << c.url;
        }
    }
}

TEST_F(HostsTest, AllPrivateNameIsDroppedAfterItsPerAddressLines) {
    auto hosts = make(false);
    run(hosts->store(urls({"tcp://lan.example:1"})));
    const auto lines = messages(log_, "net::hosts::filter_invalid()");
    const std::vector<std::string> expected = {
        "hosts::filter_invalid() [Filtered private-range IPv4: 192.168.1.1]",
        "hosts::filter_invalid() [Filtered private-range IPv4: 192.168.1.2]",
        "hosts::filter_invalid() [Filtered unresolvable URL: tcp://lan.example:1]",
    };
    ASSERT_EQ(lines.size(), 5U);  // input, the three above, result
    // Leaves out the first and last line, whose text is not checked here. The three between must
    // come in the table's address order, with the line for the whole URL after them.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), expected);
}

TEST_F(HostsTest, OnionNamesAreNeverResolved) {
    auto hosts = make(false);
    run(hosts->store(urls({kOnion, "tor://abcdefghijklmnop.onion:25551"})));
    EXPECT_EQ(stored(hosts), std::vector<std::string>{kOnion});
    // The count covers both names, so the malformed one was also rejected without a look-up.
    EXPECT_EQ(table_.lookups(), 0);
}

TEST_F(HostsTest, LocalnetModeStoresEverythingUnfiltered) {
    auto hosts = make(true);
    run(hosts->store(urls(
        {"tcp://127.0.0.1:8000", "tcp://[::1]:8000", "tcp://nowhere.example:1", "tcp://example.org"})));
    // The connection address does not resolve, which outside localnet mode would leave nothing
    // stored. Here the list is stored all the same, and the connection address itself is not
    // added.
    run(hosts->store_ext(url("tcp://nowhere.example:2"), urls({"tcp://lan.example:1"})));
    EXPECT_EQ(stored(hosts),
              (std::vector<std::string>{"tcp://127.0.0.1:8000", "tcp://[::1]:8000", "tcp://example.org",
                                        "tcp://lan.example:1", "tcp://nowhere.example:1"}));
    EXPECT_EQ(table_.lookups(), 0);
    EXPECT_TRUE(logged(log_, Level::Debug, "net::hosts::store()",
                         "hosts::store() [Localnet mode, skipping filterring.]"));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::hosts::store_ext()",
                         "hosts::store_ext() [Localnet mode, skipping filterring.]"));
}

TEST_F(HostsTest, DuplicatesAreStoredOnce) {
    auto hosts = make(false);
    // A duplicate can come within one list or meet an address already stored; the two calls cover
    // both.
    run(hosts->store(urls({"tls://8.8.4.4:25551", "tls://8.8.4.4:25551"})));
    run(hosts->store(urls({"tls://8.8.4.4:25551"})));
    EXPECT_EQ(stored(hosts), std::vector<std::string>{"tls://8.8.4.4:25551"});
}

TEST_F(HostsTest, StoreExtKeepsOnionsAndAddressesSharedWithTheConnection) {
    auto hosts = make(false);
    run(hosts->store_ext(
        url("tcp://peer.example:9"),
        urls({kOnion, "tcp://peer.example:1", "tcp://public6.example:2", "tcp://other.example:3"})));
    EXPECT_EQ(stored(hosts),
              sorted_texts(urls({kOnion, "tcp://peer.example:1", "tcp://public6.example:2"})));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::hosts::filter_non_resolving()",
                         "hosts::filter_non_resolving() [Filtered unresolvable url: "
                         "tcp://other.example:3]"));
}

TEST_F(HostsTest, StoreExtWithUnresolvableConnectionStoresNothing) {
    auto hosts = make(false);
    // Without the connection's addresses there is nothing to compare with, so the whole list is
    // dropped, even the onion URL that a resolvable connection would have let through.
    run(hosts->store_ext(url("tcp://nowhere.example:9"), urls({kOnion, "tcp://peer.example:1"})));
    EXPECT_TRUE(stored(hosts).empty());
    EXPECT_TRUE(logged(log_, Level::Error, "net::hosts::filter_non_resolving()",
                         "hosts::filter_non_resolving() [Failed resolving connection_addr "
                         "tcp://nowhere.example:9: IO error: entity not found]"));
}

// A full store takes every new address in place of a random old one, so a
// peer that filled it cannot keep others out.
TEST_F(HostsTest, AFullStoreReplacesARandomAddressWithEachNewOne) {
    // Localnet mode lets the made-up names in, none of which is in the table.
    auto hosts = make(true);
    std::vector<Url> full;
    for (std::size_t i = 0; i < kHostsMaxAddrs; ++i) {
        full.push_back(url("tcp://peer" + std::to_string(i) + ".example:1"));
    }
    run(hosts->store(full));
    constexpr std::size_t kNew = 50;
    for (std::size_t i = 0; i < kNew; ++i) {
        const auto fresh = url("tcp://new" + std::to_string(i) + ".example:1");
        run(hosts->store({fresh}));
        const auto all = run(hosts->load_all());
        // The store stays exactly at its limit: each new address costs one old one.
        ASSERT_EQ(all.size(), kHostsMaxAddrs);
        EXPECT_EQ(std::count(all.begin(), all.end(), fresh), 1);
    }
    const auto all = run(hosts->load_all());
    std::vector<Url> gone;
    // copy_if keeps the order of `full`, so `gone` can be compared with its beginning. Replacing
    // the oldest first would make the two equal: peer0, peer1 and so on.
    std::copy_if(full.begin(), full.end(), std::back_inserter(gone),
                 [&](const Url& u) { return std::find(all.begin(), all.end(), u) == all.end(); });
    // Fewer than 50 can be gone, since a random pick may also hit an address added by this loop.
    // For the same reason the loop looks only for the newest one.
    ASSERT_LE(gone.size(), kNew);
    // Random, not the oldest first.
    EXPECT_NE(gone, std::vector<Url>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(gone.size())));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::hosts::store()", "Hosts store full, replaced 1 addresses"));

    // An address already stored is no new one and replaces nothing.
    const auto kept = all.front();
    run(hosts->store({kept}));
    // Compared unsorted, so storing a known address again must not change the order either.
    EXPECT_EQ(run(hosts->load_all()), all);
}

// Outside localnet mode a URL must name a transport and be of a peer
// address's length, or it could fill the store for good.
TEST_F(HostsTest, StoreKeepsOnlyUrlsOfAKnownTransport) {
    // The path alone is as long as the limit, and the 16 characters in front of it push the URL
    // over. Its host is a public address, so the range check has no reason to drop it.
    const std::string long_url = "tcp://8.8.4.4:1/" + std::string(kMaxHostUrlLength, 'p');
    // Both ways into the store must apply this filter. The connection for store_ext() has the same
    // address as the three short URLs, so the shared-address check cannot be what drops the "foo"
    // one.
    for (bool ext : {false, true}) {
        auto hosts = make(false);
        const auto list = urls({"foo://8.8.8.8:1", "tcp://8.8.8.8:2", "nym://8.8.8.8:3", long_url});
        if (ext) {
            run(hosts->store_ext(url("tcp://8.8.8.8:9"), list));
        } else {
            run(hosts->store(list));
        }
        // Being known is enough for a transport here: the nym URL is kept, although Connector
        // refuses to dial that scheme.
        EXPECT_EQ(stored(hosts), (std::vector<std::string>{"nym://8.8.8.8:3", "tcp://8.8.8.8:2"})) << ext;
    }
    const char* target = "net::hosts::filter_unusable()";
    EXPECT_TRUE(logged(log_, Level::Debug, target,
                       "hosts::filter_unusable() [Filtered unsupported transport url: foo://8.8.8.8:1]"));
    EXPECT_TRUE(logged(log_, Level::Debug, target,
                       "hosts::filter_unusable() [Filtered url of " + std::to_string(long_url.size()) +
                           " bytes]"));
}

TEST_F(HostsTest, EmptyStoreAndAbsentRemovalChangeNothing) {
    auto hosts = make(false);
    run(hosts->store({}));
    run(hosts->remove(url("tcp://peer.example:1")));
    EXPECT_TRUE(run(hosts->is_empty()));
    EXPECT_TRUE(run(hosts->load_all()).empty());
    // An empty list still runs through store() from start to end, but logs nothing in between.
    EXPECT_EQ(messages(log_, "net::hosts::store()"),
              (std::vector<std::string>{"hosts::store() [Start]", "hosts::store() [End]"}));
}

TEST(PrivateRanges, TablesHoldTheListedNetworksOnly) {
    const auto& v4 = private_ipv4_ranges();
    for (const char* inside :
         {"0.1.2.3", "10.255.0.1", "127.0.0.1", "100.64.0.1", "100.127.255.255", "169.254.1.1",
          "172.31.0.1", "192.0.0.8", "192.0.2.1", "192.88.99.1", "192.168.0.1", "198.19.255.255",
          "198.51.100.7", "203.0.113.9", "224.0.0.1", "239.1.1.1", "255.255.255.255"}) {
        EXPECT_TRUE(v4.contains(boost::asio::ip::make_address_v4(inside))) << inside;
    }
    for (const char* outside : {"8.8.4.4", "100.128.0.1", "172.32.0.1", "192.0.1.1", "198.20.0.1",
                                "223.255.255.255", "1.1.1.1"}) {
        EXPECT_FALSE(v4.contains(boost::asio::ip::make_address_v4(outside))) << outside;
    }
    const auto& v6 = private_ipv6_ranges();
    for (const char* inside : {"fc00::1", "fdff:ffff::1", "fec0::1", "feff::1"}) {
        EXPECT_TRUE(v6.contains(boost::asio::ip::make_address_v6(inside))) << inside;
    }
    // Loopback, link-local, IPv4-mapped, documentation and multicast addresses are not in the IPv6
    // table. A false from contains() therefore means "not listed", not "public".
    for (const char* outside : {"::1", "fe80::1", "::ffff:10.0.0.1", "2001:db8::1", "ff02::1"}) {
        EXPECT_FALSE(v6.contains(boost::asio::ip::make_address_v6(outside))) << outside;
    }
    EXPECT_LT(v4.size(), 47U);  // the networks inside listed /8s are gone
}

class ResolveUrlTest : public veyd_test::ExecutorTest {};

TEST_F(ResolveUrlTest, LiteralsNeedNoLookUpAndLocalhostResolvesForReal) {
    // With an empty table, an answer can come only from the literal itself.
    TableResolver none{{}};
    auto v4 = run(resolve_url(none.resolver(), url("tcp://127.0.0.1:1")));
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(*v4, std::vector{boost::asio::ip::make_address("127.0.0.1")});
    auto v6 = run(resolve_url(none.resolver(), url("tcp://[::1]:1")));
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(*v6, std::vector{boost::asio::ip::make_address("::1")});
    EXPECT_EQ(none.lookups(), 0);

    auto local = run(resolve_url(system_resolver(), url("tcp://localhost:1")));
    ASSERT_TRUE(local.has_value()) << local.error().display();
    ASSERT_FALSE(local->empty());
    EXPECT_TRUE(
        std::all_of(local->begin(), local->end(), [](const auto& a) { return a.is_loopback(); }));
    // The same name without a port is an error, although the addresses returned carry no port.
    EXPECT_FALSE(run(resolve_url(system_resolver(), url("tcp://localhost"))).has_value());
}

}  // namespace
}  // namespace korvel::net
