/*
 * Drives Url::parse, the accessors, set_scheme, comparison, hashing and the debug form with fixed
 * inputs and expected results. Accepted inputs come out as a normalised serialisation that is
 * parsed once more; refused ones must give a given error and its text. Hosts are opaque text
 * except for bracketed IPv6, and tabs and line breaks vanish before the parts are split. Later
 * tests build on the serialisation, because it decides equality, order and hash and must stay
 * consistent when the scheme is replaced.
 */
#include "korvel/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korvel {
namespace {

using namespace std::string_view_literals;

// Both views point at string literals, which live as long as the program. A literal with an
// embedded NUL needs the sv suffix, since a view built from a plain pointer would end at the first
// NUL.
struct Serialised {
    std::string_view input;
    std::string_view expected;
};

// Every accepted input: its serialisation, which must parse back to itself.
const std::vector<Serialised> kSerialised = {
    // Scheme lower-cased; an opaque host keeps its case and is not read as IPv4.
    {"TCP://Example.COM:8000", "tcp://Example.COM:8000"},
    {"Tor+TLS://abcdef.onion:25551", "tor+tls://abcdef.onion:25551"},
    {"tcp+tls://h:1", "tcp+tls://h:1"},
    {"nym+tls://h:1", "nym+tls://h:1"},
    {"socks5://127.0.0.1:9050", "socks5://127.0.0.1:9050"},
    {"tcp://127.000.000.001:80", "tcp://127.000.000.001:80"},
    {"tcp://0x7F.1:80", "tcp://0x7F.1:80"},
    {"unix:///run/veyd/rpc.sock", "unix:///run/veyd/rpc.sock"},
    // A scheme alone, or a scheme and text without "/", gives an opaque path.
    {"localhost:8000", "localhost:8000"},
    {"tcp:", "tcp:"},
    {"a:b c", "a:b c"},
    {"a:b\x01\x7F\xC3\xA9", "a:b%01%7F%C3%A9"},
    // Empty hosts are allowed as long as no port follows.
    {"tcp://", "tcp://"},
    {"tcp:///", "tcp:///"},
    {"tcp://@h", "tcp://h"},
    // Opaque host encoding: "%" kept, controls and non-ASCII encoded.
    {"tcp://h%41st", "tcp://h%41st"},
    {"tcp://h\xC3\xA9", "tcp://h%C3%A9"},
    {"tcp://h\x01st\x7F", "tcp://h%01st%7F"},
    {"tcp://h\xFF", "tcp://h%FF"},  // not UTF-8: encoded byte for byte
    // IPv6 in canonical compressed form.
    {"tcp://[::1]:80", "tcp://[::1]:80"},
    {"tcp://[0:0:0:0:0:0:0:1]", "tcp://[::1]"},
    {"tcp://[::]", "tcp://[::]"},
    {"tcp://[2001:DB8:0:0:1:0:0:1]", "tcp://[2001:db8::1:0:0:1]"},
    {"tcp://[1:0:0:2:0:0:0:3]", "tcp://[1:0:0:2::3]"},
    {"tcp://[1:2:3:4:5:6:0:8]", "tcp://[1:2:3:4:5:6:0:8]"},
    {"tcp://[0001:0db8::]", "tcp://[1:db8::]"},
    {"tcp://[::ffff:192.168.0.1]", "tcp://[::ffff:c0a8:1]"},
    {"tcp://[1:2:3:4:5:6:1.2.3.4]", "tcp://[1:2:3:4:5:6:102:304]"},
    // No default port, leading zeros dropped, an empty port is no port.
    {"tcp://h:0080", "tcp://h:80"},
    {"tcp://h:0", "tcp://h:0"},
    {"tcp://h:65535", "tcp://h:65535"},
    {"tcp://h:", "tcp://h"},
    {"tcp://[::1]:", "tcp://[::1]"},
    // Paths: empty stays empty, dot segments resolved, encode set.
    {"tcp://h", "tcp://h"},
    {"tcp://h/", "tcp://h/"},
    {"tcp://h/a/./b/../c", "tcp://h/a/c"},
    {"tcp://h/a/%2E/b/%2e%2E/c", "tcp://h/a/c"},
    {"tcp://h/a/.%2e", "tcp://h/"},
    {"tcp://h/..", "tcp://h/"},
    {"tcp://h/a/.", "tcp://h/a/"},
    {"tcp://h/a b\"<>`{}^|", "tcp://h/a%20b%22%3C%3E%60%7B%7D^|"},
    {"tcp:/a", "tcp:/a"},
    {"tcp:/.//a", "tcp:/.//a"},
    {"tcp:/a/..//b", "tcp:/.//b"},
    // Userinfo.
    {"tcp://user:pass@h:1", "tcp://user:pass@h:1"},
    {"tcp://us er:p@ss@h", "tcp://us%20er:p%40ss@h"},
    {"tcp://a:b:c@h", "tcp://a:b%3Ac@h"},
    {"tcp://:pass@h", "tcp://:pass@h"},
    {"tcp://user:@h", "tcp://user@h"},
    {"tcp://u;=[]^|@h", "tcp://u%3B%3D%5B%5D%5E%7C@h"},
    // Query and fragment.
    {"tcp://h?a b\"'#<>` #", "tcp://h?a%20b%22'#%3C%3E%60%20#"},
    {"tcp://h?", "tcp://h?"},
    {"tcp://h#", "tcp://h#"},
    {"tcp://h?a#b?c", "tcp://h?a#b?c"},
    {"a:b?c#d", "a:b?c#d"},
    // Tab and newlines vanish anywhere; outer controls and spaces are trimmed.
    {"tcp://exa\tmple.com:8\n0", "tcp://example.com:80"},
    {"tcp://h/a\tb\nc\rd?e\nf#g\rh", "tcp://h/abcd?ef#gh"},
    {"\x00 \x1Ftcp://h:80 \x01\x20"sv, "tcp://h:80"},
    {"t\tc\np://h", "tcp://h"},
    // Special schemes are accepted, by the same rules as the others.
    {"HTTP://Example.com:80", "http://Example.com:80"},
    {"file:///etc/hosts", "file:///etc/hosts"},
    {"https:foo", "https:foo"},
};

TEST(Url, SerialisesAndRoundTrips) {
    for (const auto& c : kSerialised) {
        SCOPED_TRACE(std::string(c.input));
        const auto url = Url::parse(c.input);
        // Stops at the first row that fails to parse, since the lines below dereference the
        // result. The trace above names the input of that row.
        ASSERT_TRUE(url.has_value()) << url.error().display();
        EXPECT_EQ(url->str(), c.expected);
        const auto again = Url::parse(url->str());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *url);
    }
}

// Carries both the failure code and its display text, so a change to either one is noticed.
struct Refused {
    std::string_view input;
    UrlParseFailure failure;
    std::string_view text;
};

const std::vector<Refused> kRefused = {
    // A scheme starts with an ASCII letter, and there is never a base.
    {"127.0.0.1:8000", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {"", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {" \t ", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {"tcp", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {"1tcp://h", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {"tc p://h", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    {"//h:80", UrlParseFailure::RelativeUrlWithoutBase, "relative URL without a base"},
    // A port, or a "@", needs a host.
    {"tcp://:80", UrlParseFailure::EmptyHost, "empty host"},
    {"tcp://user@", UrlParseFailure::EmptyHost, "empty host"},
    {"tcp://user@:80", UrlParseFailure::EmptyHost, "empty host"},
    {"tcp://user@/p", UrlParseFailure::EmptyHost, "empty host"},
    // Forbidden code points of an opaque host.
    {"tcp://a b:80", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a<b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a>b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a^b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a|b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a[b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a]b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a\\b", UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    {"tcp://a\x00"
     "b"sv,
     UrlParseFailure::InvalidDomainCharacter, "invalid domain character"},
    // IPv6: zones, bad shapes and bad embedded quads.
    {"tcp://[::1%eth0]:80", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[fe80::1%25eth0]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[::1", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[::1]x", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[:1]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[1:]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[1::2::3]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[1:2:3:4:5:6:7:8:9]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[1:2:3:4:5:6:7]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[12345::]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[::1.2.3.04]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[::256.0.0.1]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[::1.2.3]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    {"tcp://[1:2:3:4:5:6:7:1.2.3.4]", UrlParseFailure::InvalidIpv6Address,
     "invalid IPv6 address"},
    {"tcp://[::1 ]", UrlParseFailure::InvalidIpv6Address, "invalid IPv6 address"},
    // Ports: 16 bits of decimal digits.
    {"tcp://h:65536", UrlParseFailure::InvalidPort, "invalid port number"},
    {"tcp://h:99999999999999999999999", UrlParseFailure::InvalidPort, "invalid port number"},
    {"tcp://h:8a", UrlParseFailure::InvalidPort, "invalid port number"},
    {"tcp://h:-1", UrlParseFailure::InvalidPort, "invalid port number"},
    {"tcp://h:80:81", UrlParseFailure::InvalidPort, "invalid port number"},
    {"tcp://h: 80", UrlParseFailure::InvalidPort, "invalid port number"},
};

TEST(Url, RefusesWithTheParserTexts) {
    for (const auto& c : kRefused) {
        SCOPED_TRACE(std::string(c.input));
        const auto url = Url::parse(c.input);
        // On an unexpected success the message shows what the input was parsed into.
        ASSERT_FALSE(url.has_value()) << url->str();
        EXPECT_EQ(url.error(), Error(c.failure));
        EXPECT_EQ(url.error().display(), c.text);
    }
}

struct Components {
    std::string_view input;
    std::string_view scheme;
    std::string_view username;
    std::optional<std::string_view> password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    // True when the text after the scheme does not start with "/", as in "localhost:8000", whose
    // path is then the opaque text "8000" and not a port.
    bool cannot_be_a_base;
};

// For "tcp:/.//a?x" the path is "//a": the "/." in the serialisation only keeps the path from
// being read as a host and does not belong to the path itself.
TEST(Url, SplitsIntoComponents) {
    const std::vector<Components> cases = {
        {"tcp+tls://u:p@h:8000/a/b?q=1#f", "tcp+tls", "u", "p", "h", 8000, "/a/b", "q=1", "f",
         false},
        {"tcp://[::1]:0", "tcp", "", std::nullopt, "[::1]", 0, "", std::nullopt, std::nullopt,
         false},
        {"tcp://", "tcp", "", std::nullopt, "", std::nullopt, "", std::nullopt, std::nullopt,
         false},
        {"tcp://:p@h", "tcp", "", "p", "h", std::nullopt, "", std::nullopt, std::nullopt, false},
        {"tcp://u@h?", "tcp", "u", std::nullopt, "h", std::nullopt, "", "", std::nullopt, false},
        {"unix:///tmp/s#", "unix", "", std::nullopt, "", std::nullopt, "/tmp/s", std::nullopt, "",
         false},
        {"localhost:8000", "localhost", "", std::nullopt, std::nullopt, std::nullopt, "8000",
         std::nullopt, std::nullopt, true},
        {"tcp:/.//a?x", "tcp", "", std::nullopt, std::nullopt, std::nullopt, "//a", "x",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->username(), c.username);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->cannot_be_a_base(), c.cannot_be_a_base);
    }
}

// A listen or peer URL ends up in lines written to other programs (a Tor
// control port, logs): no byte of the input may turn into a line break there.
TEST(Url, SerialisationIsPrintableAsciiForAnyInputByte) {
    // The tested byte goes between the two halves of a pair, so it lands in turn in the host,
    // username, password, path, query, fragment, opaque path and an IPv6 literal. That makes 8
    // times 256, or 2048 inputs.
    const std::vector<std::pair<std::string, std::string>> templates = {
        {"tcp://h", "st:80"}, {"tcp://u", "@h"}, {"tcp://u:", "@h"}, {"tcp://h/", "x"},
        {"tcp://h?", "x"},    {"tcp://h#", "x"}, {"a:", "x"},        {"tcp://[::1", "]"},
    };
    for (const auto& [before, after] : templates) {
        // The counter is an int because an 8-bit one could never reach 256 and the loop would not
        // end.
        for (int b = 0; b < 256; ++b) {
            const std::string input = before + static_cast<char>(b) + after;
            SCOPED_TRACE(testing::Message() << before << " byte " << b);
            const auto url = Url::parse(input);
            // A refused input has no serialisation that could reach another program, so refusal is
            // as good an outcome here as encoding.
            if (!url) continue;
            for (const char c : url->str()) {
                // Holds for signed and unsigned char alike: a byte from 0x80 up is either negative
                // and fails the lower bound, or above 0x7E and fails the upper one.
                EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
            }
        }
    }
}

// Shows three outcomes for awkward bytes in a host: line breaks are removed, a space makes the
// parse fail, and vertical tab and form feed are percent-encoded.
TEST(Url, HostWithLineBreaksOrSpacesCannotCarryThem) {
    // Line breaks are dropped, so the injected line joins the host, whose
    // space is then refused.
    const auto injected = Url::parse("tor://evil\r\nSETCONF x=1\r\n.onion:80");
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), Error(UrlParseFailure::InvalidDomainCharacter));

    // With no space left over, the two pieces simply join, so a line break does not end the host.
    const auto joined = Url::parse("tor://abc\r\ndef.onion:80");
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->host(), "abcdef.onion");

    // Other controls are percent-encoded.
    EXPECT_EQ(Url::parse("tcp://a\x0B\x0C" "b:80")->host(), "a%0B%0Cb");
}

TEST(Url, EqualityAndHashFollowTheSerialisation) {
    const auto a = Url::parse("TCP://h:0080");
    const auto b = Url::parse("tcp://h:80");
    const auto c = Url::parse("tcp://H:80");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_LT(*c, *a);  // "H" sorts before "h"
    // Equal URLs must also hash alike, or the set would keep all three instead of two.
    std::unordered_set<Url> set{*a, *b, *c};
    EXPECT_EQ(set.size(), 2u);
}

// The new scheme has three characters where the old one had seven, so anything located by its
// position in the text has to move with it. The accessors are read one by one to catch a part that
// did not.
TEST(Url, SetSchemeKeepsTheOtherComponents) {
    auto url = Url::parse("tcp+tls://u:p@h:1/p?q#f");
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->set_scheme("TOR"));
    EXPECT_EQ(url->str(), "tor://u:p@h:1/p?q#f");
    EXPECT_EQ(url->scheme(), "tor");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "h");
    EXPECT_EQ(url->port(), 1);
    EXPECT_EQ(url->path(), "/p");
    EXPECT_EQ(url->query(), "q");
    EXPECT_EQ(url->fragment(), "f");
    // A changed URL must equal one parsed afresh from the same text.
    EXPECT_EQ(*url, *Url::parse("tor://u:p@h:1/p?q#f"));
}

// Tabs and line breaks in the new scheme are dropped as in parsing, but outer spaces are not
// trimmed and make it invalid. Turning "localhost:8000" into tcp gives "tcp:8000", where 8000 is
// still an opaque path and no port. Even between special schemes a change can be refused: to file
// when the URL has a username or a port, and from file to http when the host is empty.
TEST(Url, SetSchemeFollowsTheSchemeSetterRules) {
    struct Case {
        std::string_view url;
        std::string_view scheme;
        std::optional<std::string_view> expected;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {"tcp://h:1", "tcp+tls", "tcp+tls://h:1"},
        {"tcp://h", "t\tc\np", "tcp://h"},
        {"tcp://h", "nym:ignored", "nym://h"},  // text after ":" is ignored
        {"localhost:8000", "tcp", "tcp:8000"},
        {"http://h", "https", "https://h"},
        // Never between the special schemes and the others.
        {"tcp://h", "http", std::nullopt},
        {"tcp://h", "file", std::nullopt},
        {"http://h", "tcp", std::nullopt},
        {"http://u@h", "file", std::nullopt},
        {"http://h:1", "file", std::nullopt},
        {"file:///x", "http", std::nullopt},
        // Not a scheme.
        {"tcp://h", "", std::nullopt},
        {"tcp://h", ":", std::nullopt},
        {"tcp://h", "1tcp", std::nullopt},
        {"tcp://h", " tcp", std::nullopt},
        {"tcp://h", "tcp ", std::nullopt},
        {"tcp://h", "tc/p", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " <- " + std::string(c.scheme));
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        const auto before = url->str();
        const auto result = url->set_scheme(c.scheme);
        if (c.expected) {
            ASSERT_TRUE(result);
            EXPECT_EQ(url->str(), *c.expected);
        } else {
            ASSERT_FALSE(result);
            // Both kinds of refusal give this same error, so a caller cannot learn from it whether
            // the scheme was malformed or the change was not allowed.
            EXPECT_EQ(result.error(), Error::infallible());
            EXPECT_EQ(result.error().display(), "Infallible error: Infallible");
            // A refused change must leave the URL untouched, so the caller can go on using it.
            EXPECT_EQ(url->str(), before);
        }
    }
}

// The host is shown with its kind. An IPv6 address stands without brackets here, although host()
// includes them.
TEST(Url, DebugFormListsTheComponents) {
    EXPECT_EQ(Url::parse("tcp://u:p@h:8000/a?q#f")->debug(),
              "Url { scheme: \"tcp\", cannot_be_a_base: false, username: \"u\", password: "
              "Some(\"p\"), host: Some(Domain(\"h\")), port: Some(8000), path: \"/a\", query: "
              "Some(\"q\"), fragment: Some(\"f\") }");
    EXPECT_EQ(Url::parse("tcp+tls://[::1]")->debug(),
              "Url { scheme: \"tcp+tls\", cannot_be_a_base: false, username: \"\", password: "
              "None, host: Some(Ipv6(::1)), port: None, path: \"\", query: None, fragment: None }");
    // The 8000 appears as path with port None, which makes a forgotten scheme easy to spot in this
    // form.
    EXPECT_EQ(Url::parse("localhost:8000")->debug(),
              "Url { scheme: \"localhost\", cannot_be_a_base: true, username: \"\", password: "
              "None, host: None, port: None, path: \"8000\", query: None, fragment: None }");
}

}  // namespace
}  // namespace korvel
