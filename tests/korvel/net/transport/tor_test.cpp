#include "korvel/net/transport/tor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "support/async_runner.hpp"
#include "support/background_process.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::net {
namespace {

using veyd_test::AsyncRunner;
using veyd_test::BackgroundProcess;
using veyd_test::FakeServer;

Url url(std::string_view text) { return Url::parse(text).value(); }

const std::string kServiceId(56, 'a');

// A control port that reads the two request lines, answers with `reply` and
// keeps the connection open, as tor does.
struct FakeControlPort {
    explicit FakeControlPort(std::string r) : reply(std::move(r)) {}
    std::string reply;
    std::mutex mutex;
    std::string request;

    FakeServer::Handler handler() {
        return [this](asio::ip::tcp::socket s) -> asio::awaitable<void> {
            asio::streambuf in;
            boost::system::error_code ec;
            std::string received;
            while (std::count(received.begin(), received.end(), '\n') < 2) {
                const auto n = co_await asio::async_read_until(
                    s, in, '\n', asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                received.append(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
                in.consume(n);
            }
            {
                std::lock_guard lock(mutex);
                request = received;
            }
            co_await asio::async_write(s, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
            std::array<char, 16> sink{};
            co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        };
    }
};

struct TorTest : ::testing::Test {
    AsyncRunner runner;

    Result<TorTransport> with_controller(std::uint16_t control_port, std::string auth) {
        return runner.run(TorTransport::with_controller(
            url("socks5://127.0.0.1:9050"), url("tcp://127.0.0.1:" + std::to_string(control_port)),
            std::move(auth)));
    }
};

TEST_F(TorTest, CreateEhsWithoutControllerFails) {
    TorTransport tor(url("socks5://127.0.0.1:9050"));
    auto onion = runner.run(tor.create_ehs(url("tor://127.0.0.1:25551")));
    ASSERT_FALSE(onion.has_value());
    EXPECT_EQ(onion.error().display(), "Tor error: No controller configured for this transport");
}

TEST_F(TorTest, ControlExchangeBytesAndReplyParsing) {
    const std::string refused = "515 Authentication failed\r\n";
    const std::string two_equals = "250 OK\r\n250-ServiceID=ab=cd\r\n250 OK\r\n";
    struct Case {
        std::string reply;
        std::string expected;  // the onion URL, or the error's display
    };
    const Case cases[] = {
        {"250 OK\r\n250-ServiceID=" + kServiceId + "\r\n250 OK\r\n",
         "tcp://" + kServiceId + ".onion:25551"},
        {refused,
         R"(Tor error: Unsuccessful reply from TorControl: ["515 Authentication failed\r", ""])"},
        {two_equals,
         R"(Tor error: Unsuccessful reply from TorControl: ["250 OK\r", "250-ServiceID=ab=cd\r", "250 OK\r", ""])"},
        {"250 OK\r\n250-ServiceID=\r\n250 OK\r\n",
         R"(Tor error: Unsuccessful reply from TorControl: ["250 OK\r", "250-ServiceID=\r", "250 OK\r", ""])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeControlPort control(c.reply);
        FakeServer server(runner.executor(), control.handler());
        auto tor = with_controller(server.port(), "c0ffee");
        ASSERT_TRUE(tor.has_value()) << tor.error().display();
        auto onion = runner.run(tor->create_ehs(url("tor://127.0.0.1:25551")));
        EXPECT_EQ(onion ? onion->str() : onion.error().display(), c.expected);
        std::lock_guard lock(control.mutex);
        EXPECT_EQ(control.request,
                  "AUTHENTICATE c0ffee\r\nADD_ONION NEW:ED25519-V3 Flags=DiscardPK "
                  "Port=25551,127.0.0.1:25551\r\n");
    }
}

TEST_F(TorTest, RefusesUrlsWithoutHostOrPortAndForeignSchemes) {
    auto no_control_port = runner.run(TorTransport::with_controller(
        url("socks5://127.0.0.1:9050"), url("tcp://127.0.0.1"), "x"));
    EXPECT_EQ(no_control_port.error(), Error::io(IoErrorKind::InvalidInput));

    TorTransport tor(url("socks5://127.0.0.1:9050"));
    EXPECT_EQ(tor.listen_on(url("tcp://127.0.0.1:1")).error(),
              Error(ErrorTag::UnsupportedTransport, std::string("tcp")));
    EXPECT_TRUE(tor.dial(url("tcp://127.0.0.1:1")).has_value());
    EXPECT_EQ(tor.dial(url("unix:///tmp/x")).error(),
              Error(ErrorTag::UnsupportedTransport, std::string("unix")));
    auto no_port = runner.run(std::move(*tor.listen_on(url("tor://127.0.0.1"))));
    EXPECT_EQ(no_port.error(), Error::io(IoErrorKind::InvalidInput));
}

// As the TCP transport's: no port reuse, so the address is ours alone.
TEST_F(TorTest, ASecondListenerOnAnAddressInUseFails) {
    TorTransport tor(url("socks5://127.0.0.1:9050"));
    auto first = runner.run(std::move(*tor.listen_on(url("tor://127.0.0.1:0"))));
    ASSERT_TRUE(first.has_value());
    const auto port = std::to_string((*first)->acceptor().local_endpoint().port());
    auto second = runner.run(std::move(*tor.listen_on(url("tor://127.0.0.1:" + port))));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), Error::io(IoErrorKind::AddrInUse));
}

// Sets the three variables of one case; the test's environment comes back afterwards.
struct Environment {
    veyd_test::ScopedEnv env;
    Environment(std::optional<std::string> socks, std::optional<std::string> control,
                std::optional<std::string> cookie) {
        env.set("KORVEL_TOR_SOCKS5_URL", socks);
        env.set("KORVEL_TOR_CONTROL_URL", control);
        env.set("KORVEL_TOR_COOKIE", cookie);
    }
};

TEST_F(TorTest, ListenerEnvironment) {
    {
        Environment env(std::nullopt, std::nullopt, "/run/tor/cookie");
        auto found = TorTransport::get_listener_env();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->socks5_url.str(), url("socks5://127.0.0.1:9050").str());
        EXPECT_EQ(found->control_url.str(), url("tcp://127.0.0.1:9051").str());
        EXPECT_EQ(found->cookie_path, "/run/tor/cookie");
    }
    {
        Environment env("socks5://127.0.0.1:1", "tcp://127.0.0.1:2", std::nullopt);
        EXPECT_EQ(TorTransport::get_listener_env().error().display(),
                  "Tor error: Please set the env var KORVEL_TOR_COOKIE to the configured Tor cookie "
                  "file.\nFor example:\nexport KORVEL_TOR_COOKIE='/var/lib/tor/control_auth_cookie'");
    }
    {
        Environment env("not a url", std::nullopt, std::nullopt);
        EXPECT_EQ(TorTransport::get_listener_env().error().tag(), ErrorTag::UrlParseError);
    }
}

TEST_F(TorTest, CookieIsReadAsLowerCaseHex) {
    veyd_test::TempDir temp;
    const auto& dir = temp.path();
    const auto path = (dir / "cookie").string();
    std::ofstream(path, std::ios::binary).write("\x00\xab\xff\x10", 4);
    EXPECT_EQ(TorTransport::read_cookie(path).value(), "00abff10");
    EXPECT_EQ(TorTransport::read_cookie((dir / "missing").string()).error(),
              Error::io(IoErrorKind::NotFound));
}

// A real tor with its network disabled: the onion service is made, and it is
// still there after create_ehs has returned, while the transport lives.
TEST_F(TorTest, RealTorPublishesAnOnionServiceThatStays) {
    if (!veyd_test::find_program("tor")) GTEST_SKIP() << "tor is not installed (scripts/install-deps installs it)";
    veyd_test::TempDir temp;
    const auto& dir = temp.path();
    const auto torrc = (dir / "torrc").string();
    std::ofstream(torrc).close();
    const auto cookie = (dir / "control_auth_cookie").string();
    {
        BackgroundProcess tor({"tor", "-f", torrc, "--DataDirectory", dir.string(), "--DisableNetwork", "1",
                          "--SocksPort", "0", "--ControlPort", "127.0.0.1:auto",
                          "--CookieAuthentication", "1", "--CookieAuthFile", cookie, "--Log",
                          "notice stdout"});
        ASSERT_TRUE(tor.wait_for_output("Bootstrapped 0%")) << tor.output();
        std::smatch m;
        const std::string out = tor.output();
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Control listener listening on port (\d+))")));
        const auto control_port = static_cast<std::uint16_t>(std::stoi(m[1]));

        auto auth = TorTransport::read_cookie(cookie);
        ASSERT_TRUE(auth.has_value()) << auth.error().display();
        auto transport = with_controller(control_port, *auth);
        ASSERT_TRUE(transport.has_value()) << transport.error().display();

        TcpTransport tcp(std::nullopt, 1024);
        auto local = runner.run(std::move(*tcp.listen_on(url("tcp://127.0.0.1:0"))));
        ASSERT_TRUE(local.has_value());
        const auto port = std::to_string((*local)->acceptor().local_endpoint().port());
        auto onion = runner.run(transport->create_ehs(url("tor://127.0.0.1:" + port)));
        ASSERT_TRUE(onion.has_value()) << onion.error().display() << tor.output();
        EXPECT_TRUE(std::regex_match(onion->str(), std::regex("tcp://[a-z2-7]{56}\\.onion:" + port)))
            << onion->str();
        const auto id = onion->str().substr(6, 56);

        // onions/current lists the services of the asking connection, so ask on ours.
        const auto& socket = transport->controller()->socket();
        auto listed = runner.run(asio::co_spawn(
            socket->get_executor(),
            [&]() -> asio::awaitable<std::string> {
                const std::string ask = "GETINFO onions/current\r\n";
                co_await asio::async_write(*socket, asio::buffer(ask), asio::use_awaitable);
                std::string reply;
                co_await asio::async_read_until(*socket, asio::dynamic_buffer(reply), "250 OK\r\n",
                                                asio::use_awaitable);
                co_return reply;
            },
            asio::use_awaitable));
        EXPECT_NE(listed.find(id), std::string::npos) << listed;
    }
}

}  // namespace
}  // namespace korvel::net
