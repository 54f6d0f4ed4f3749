#include "korvel/net/transport/transport_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::net {
namespace {

TEST(TransportName, ParsesEveryNameAndGivesItsScheme) {
    struct Case {
        std::string_view text;
        TransportName expected;
        std::string_view scheme;
        std::string_view printed;
    };
    const std::vector<Case> cases = {
        {"tcp", TransportName::tcp(), "tcp", "Tcp(None)"},
        {"tcp+tls", TransportName::tcp("tls"), "tcp+tls", "Tcp(Some(\"tls\"))"},
        {"tls", TransportName::tcp("tls"), "tcp+tls", "Tcp(Some(\"tls\"))"},
        {"tor", TransportName::tor(), "tor", "Tor(None)"},
        {"tor+tls", TransportName::tor("tls"), "tor+tls", "Tor(Some(\"tls\"))"},
        {"nym", TransportName::nym(), "nym", "Nym(None)"},
        {"nym+tls", TransportName::nym("tls"), "nym+tls", "Nym(Some(\"tls\"))"},
        {"unix", TransportName::unix_socket(), "unix", "Unix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto name = TransportName::try_from(c.text);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(*name, c.expected);
        EXPECT_EQ(name->to_scheme(), c.scheme);
        EXPECT_EQ(name->debug(), c.printed);
        EXPECT_EQ(TransportName::try_from(name->to_scheme()), *name);
    }
}

TEST(TransportName, RefusesOtherTextsUnchanged) {
    for (const std::string_view text :
         {"", "TCP", "Tcp", " tcp", "tcp ", "tcp+ssl", "tor+", "unix+tls", "tcp+tor",
          "tcp+tls+tls", "socks5", "http"}) {
        SCOPED_TRACE(std::string(text));
        const auto name = TransportName::try_from(text);
        ASSERT_FALSE(name.has_value());
        EXPECT_EQ(name.error(), Error(ErrorTag::UnsupportedTransport, std::string(text)));
        EXPECT_EQ(name.error().display(), "Unsupported network transport: " + std::string(text));
    }
}

TEST(TransportName, ConvertsAUrlByItsLowerCasedScheme) {
    EXPECT_EQ(TransportName::try_from(*Url::parse("TOR+TLS://abc.onion:80")),
              TransportName::tor("tls"));
    EXPECT_EQ(TransportName::try_from(*Url::parse("tls://h:1")), TransportName::tcp("tls"));
    EXPECT_EQ(TransportName::try_from(*Url::parse("unix:///tmp/s")),
              TransportName::unix_socket());
    const auto refused = TransportName::try_from(*Url::parse("socks5://127.0.0.1:9050"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error(ErrorTag::UnsupportedTransport, std::string("socks5")));
}

TEST(TransportName, EqualityNeedsTheSameUpgrade) {
    EXPECT_NE(TransportName::tcp(), TransportName::tcp("tls"));
    EXPECT_NE(TransportName::tcp("tls"), TransportName::tor("tls"));
    EXPECT_NE(TransportName::tcp("tls"), TransportName::tcp("TLS"));
    EXPECT_EQ(TransportName::unix_socket(), TransportName::unix_socket());
}

TEST(TransportName, PrintsAList) {
    EXPECT_EQ(debug({TransportName::tcp("tls"), TransportName::tcp()}),
              "[Tcp(Some(\"tls\")), Tcp(None)]");
    EXPECT_EQ(debug({TransportName::unix_socket()}), "[Unix]");
    EXPECT_EQ(debug(std::vector<TransportName>{}), "[]");
}

}  // namespace
}  // namespace korvel::net
