/*
 * Dials through SOCKS5 proxies of two kinds: a real microsocks process, when it is installed, and
 * in-process fake servers that record what they get or stay silent. Most dials build a
 * TorTransport from the proxy's URL and run the operation it returns on the fixture's runner,
 * while a loopback listener plays the peer behind the proxy. The failures checked here carry the
 * SocksError tag, whether the proxy refuses, stays silent or cannot be reached.
 */
#include "korvel/net/transport/socks5.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>

#include "korvel/net/transport/tor.hpp"
#include "support/async_runner.hpp"
#include "support/background_process.hpp"
#include "support/fake_server.hpp"

namespace korvel::net {
namespace {

using veyd_test::AsyncRunner;
using veyd_test::BackgroundProcess;
using veyd_test::FakeServer;

Url url(std::string_view text) { return Url::parse(text).value(); }

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s)); }

struct Socks5Test : ::testing::Test {
    AsyncRunner runner;
    // Serves only to open the peer's listener; the dials under test go through a TorTransport made
    // for each call.
    TcpTransport tcp{std::nullopt, 1024};

    // A loopback listener standing for the peer behind the proxy.
    std::unique_ptr<TcpListener> peer() {
        // Port 0 lets the system pick a free port, which the tests read back from the acceptor's
        // local endpoint.
        auto listener = runner.run(std::move(*tcp.listen_on(url("tcp://127.0.0.1:0"))));
        EXPECT_TRUE(listener.has_value());
        return std::move(*listener);
    }

    // A dial can fail in two places: at once, when no operation is returned, or while the
    // operation runs. Both come out as the same Result, so a test cannot tell them apart. The
    // transport is a local, which is enough because run returns only with the outcome.
    Result<TcpSocket> dial(const std::string& proxy, const std::string& target) {
        TorTransport tor(url(proxy));
        auto pending = tor.dial(url(target));
        if (!pending) return fail(pending.error());
        return runner.run(std::move(*pending));
    }

    // Gives nullopt when the program is not installed, and the tests then skip. The caller owns
    // the optional, so the process handle outlives this helper and must stay in scope while the
    // proxy is in use. As microsocks is told port 0, its real port has to be learnt from the
    // running process.
    std::optional<std::uint16_t> start_microsocks(std::optional<BackgroundProcess>& proxy,
                                                  std::vector<std::string> extra = {}) {
        if (!veyd_test::find_program("microsocks")) return std::nullopt;
        std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proxy.emplace(argv);
        return proxy->wait_for_listening_port();
    }

    // Bytes go both ways between the dialed socket and the peer's accepted stream.
    void expect_carries_bytes(TcpSocket socket, AsyncRunner::Pending<Result<Accepted>>& accepted) {
        auto server = AsyncRunner::wait(accepted);
        ASSERT_TRUE(server.has_value());
        auto [client_read, client_write] = split(box_tcp_stream(std::move(socket)));
        auto [server_read, server_write] = split(std::move(server->stream));
        ASSERT_TRUE(runner.run(client_write.write_all(bytes("hello"))).has_value());
        std::array<std::byte, 5> got{};
        // read_exact waits for all five bytes, so a message that arrives in pieces does not upset
        // the comparison.
        ASSERT_TRUE(runner.run(server_read.read_exact(got)).has_value());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), 5), "hello");
    }
};

TEST_F(Socks5Test, DialsThroughMicrosocksWithoutAuthentication) {
    std::optional<BackgroundProcess> proxy;
    const auto proxy_port = start_microsocks(proxy);
    if (!proxy_port) GTEST_SKIP() << "microsocks is not installed (scripts/install-deps installs it)";
    auto listener = peer();
    // The accept has to run in the background, because dial blocks this thread until the proxy has
    // answered.
    auto accepted = runner.start(listener->next());
    auto socket = dial("socks5://127.0.0.1:" + std::to_string(*proxy_port),
                       "tor://127.0.0.1:" + std::to_string(listener->acceptor().local_endpoint().port()));
    ASSERT_TRUE(socket.has_value()) << socket.error().display();
    expect_carries_bytes(std::move(*socket), accepted);
}

TEST_F(Socks5Test, AuthenticatesWithMicrosocksAndIsRefusedAWrongPassword) {
    std::optional<BackgroundProcess> proxy;
    const auto proxy_port = start_microsocks(proxy, {"-u", "alice", "-P", "s3cret"});
    if (!proxy_port) GTEST_SKIP() << "microsocks is not installed (scripts/install-deps installs it)";
    auto listener = peer();
    const auto target = "tcp://127.0.0.1:" + std::to_string(listener->acceptor().local_endpoint().port());
    const auto at = "@127.0.0.1:" + std::to_string(*proxy_port);

    // Both refused dials come before the accept is started: a proxy that turns the client away has
    // no reason to connect to the target, so the listener should see only the last dial.
    auto wrong = dial("socks5://alice:nope" + at, target);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().tag(), ErrorTag::SocksError);
    auto anonymous = dial("socks5://127.0.0.1:" + std::to_string(*proxy_port), target);
    ASSERT_FALSE(anonymous.has_value());
    EXPECT_EQ(anonymous.error().tag(), ErrorTag::SocksError);

    auto accepted = runner.start(listener->next());
    auto socket = dial("socks5://alice:s3cret" + at, target);
    ASSERT_TRUE(socket.has_value()) << socket.error().display();
    expect_carries_bytes(std::move(*socket), accepted);
}

// Records the greeting and the connect request, then answers with `reply_code`.
struct RecordingProxy {
    // Guards the two vectors, which the handler fills on the runner's executor while the test
    // reads them from its own thread.
    std::mutex mutex;
    std::vector<std::uint8_t> greeting;
    std::vector<std::uint8_t> request;
    std::uint8_t reply_code = 0x05;

    FakeServer::Handler handler() {
        // Captures this, so the recorder must outlive the server that runs the handler. The test
        // declares it first, and it is therefore destroyed last.
        return [this](asio::ip::tcp::socket s) -> asio::awaitable<void> {
            // Three bytes are the version, the number of methods and a single method, so this fits
            // a client that offers exactly one.
            std::array<std::uint8_t, 3> hello{};
            co_await asio::async_read(s, asio::buffer(hello), asio::use_awaitable);
            const std::array<std::uint8_t, 2> choice{0x05, 0x00};
            co_await asio::async_write(s, asio::buffer(choice), asio::use_awaitable);
            std::array<std::uint8_t, 5> head{};
            co_await asio::async_read(s, asio::buffer(head), asio::use_awaitable);
            // The fifth byte of the request is the length of the name when the address type is 3.
            // What remains is the name and two port bytes: a length of 14 leaves 16 to read, 21 in
            // all.
            std::vector<std::uint8_t> rest(head[4] + 2u);
            co_await asio::async_read(s, asio::buffer(rest), asio::use_awaitable);
            {
                // Stored before the reply goes out, so the recording is complete by the time the
                // client sees its refusal. The block ends the lock before the next co_await.
                std::lock_guard lock(mutex);
                greeting.assign(hello.begin(), hello.end());
                request.assign(head.begin(), head.end());
                request.insert(request.end(), rest.begin(), rest.end());
            }
            // A reply with an IPv4 address of zeros and port 0, which makes ten bytes. With the
            // default code 0x05 the client must report "Connection refused".
            const std::array<std::uint8_t, 10> reply{0x05, reply_code, 0, 0x01, 0, 0, 0, 0, 0, 0};
            co_await asio::async_write(s, asio::buffer(reply), asio::use_awaitable);
        };
    }
};

TEST_F(Socks5Test, SendsNamesUnresolvedAndDefaultsToPort80) {
    RecordingProxy recorder;
    FakeServer proxy(runner.executor(), recorder.handler());
    // A user name without a password means no authentication.
    auto refused = dial("socks5://alice@127.0.0.1:" + std::to_string(proxy.port()),
                        "tor://abcdefgh.onion");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error(ErrorTag::SocksError, std::string("Connection refused")));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.greeting, (std::vector<std::uint8_t>{0x05, 0x01, 0x00}));
    // Version, connect command, reserved byte, address type 3 for a name, and the 14 characters of
    // abcdefgh.onion. The name has to reach the proxy as text, with no lookup on this side. The
    // port follows in network order, so the default of 80 is the bytes 0 and 80.
    std::vector<std::uint8_t> expected{0x05, 0x01, 0x00, 0x03, 14};
    for (char c : std::string("abcdefgh.onion")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
    expected.push_back(80);
    EXPECT_EQ(recorder.request, expected);
}

TEST_F(Socks5Test, ProxyThatStaysSilentIsBounded) {
    // The first read takes the greeting and the second waits for more, which keeps the connection
    // open without an answer. Errors go into ec, so the client hanging up ends the handler without
    // an exception.
    FakeServer silent(runner.executor(), [](asio::ip::tcp::socket s) -> asio::awaitable<void> {
        std::array<std::uint8_t, 64> sink{};
        boost::system::error_code ec;
        co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    });
    // Called directly because the fixture's dial takes no time limit; 100 milliseconds keep the
    // test short.
    auto socket = runner.run(socks5_connect(Endpoint(asio::ip::make_address("127.0.0.1"), silent.port()),
                                            "peer.onion", 80, std::nullopt,
                                            std::chrono::milliseconds(100)));
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), Error(ErrorTag::SocksError, std::string("Proxy server did not reply in time")));
}

TEST_F(Socks5Test, UnreachableProxyIsASocksError) {
    auto listener = peer();
    const auto port = listener->acceptor().local_endpoint().port();
    // Closing the listener leaves a port that was free a moment ago and that nobody now listens
    // on, so the connection to the proxy itself fails.
    listener.reset();
    auto socket = dial("socks5://127.0.0.1:" + std::to_string(port), "tor://peer.onion:1");
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error().tag(), ErrorTag::SocksError);
}

}  // namespace
}  // namespace korvel::net
