/*
 * Checks TcpTransport as listener and dialer over loopback: which URLs it refuses, how names are
 * resolved, how bytes and ends of stream travel, and how bind and connect errors are reported.
 * listen_on and dial work in two stages, giving either an immediate error or a pending operation
 * that the runner then carries out. Where a connection has to be accepted, the accept is started
 * in the background before the dial, since running the dial blocks the test thread. Plain POSIX
 * sockets stand in where a foreign listener or a full accept queue is needed.
 */
#include "korvel/net/transport/tcp.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstring>

#include "support/async_runner.hpp"
#include "support/log_capture.hpp"

namespace korvel::net {
namespace {

using veyd_test::AsyncRunner;

Url url(std::string_view text) { return Url::parse(text).value(); }

// Compares the whole message and not a part of it, so a change in the wording of a log line shows
// up as a failed test.
bool logged(const veyd_test::LogCapture& logs, std::string_view target, std::string_view message) {
    for (const auto& r : logs.records()) {
        if (r.target == target && r.message == message) return true;
    }
    return false;
}

std::uint16_t port_of(TcpListener& listener) { return listener.acceptor().local_endpoint().port(); }

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s)); }

// A resolver that knows one name and never touches DNS.
Resolver fake_resolver(std::vector<Endpoint> answer) {
    // Holds its own copy of the answer and copies it again for each call, because the ports are
    // overwritten with the one asked for. The port given in the answer therefore does not matter.
    // An empty answer is a success with no endpoints, which differs from the error for an unknown
    // host.
    return [answer](std::string_view host, std::uint16_t port) -> Result<std::vector<Endpoint>> {
        if (host != "peer.test") return fail(Error::io(IoErrorKind::Uncategorized));
        auto out = answer;
        for (auto& ep : out) ep.port(port);
        return out;
    };
}

struct TcpTest : ::testing::Test {
    AsyncRunner runner;
    TcpTransport transport{std::nullopt, 1024};

    // Runs both stages of listening. Callers pass port 0 and ask port_of for the port that was
    // really bound.
    std::unique_ptr<TcpListener> listen(std::string_view text) {
        auto pending = transport.listen_on(url(text));
        EXPECT_TRUE(pending.has_value());
        auto listener = runner.run(std::move(*pending));
        EXPECT_TRUE(listener.has_value()) << listener.error().display();
        return std::move(*listener);
    }
};

TEST_F(TcpTest, RefusesUrlsItCannotServeAtOnce) {
    // The resolver knows peer.test but has no address for it, which sets apart the two name cases
    // below.
    TcpTransport named(std::nullopt, 1024, fake_resolver({}));
    // One expected error serves both dial and listen_on. A URL without a port is InvalidData.
    // peer.test resolves to an empty list and gives NotFound, while unknown.test makes the
    // resolver itself fail, and its Uncategorized error comes through unchanged.
    struct Case {
        const char* url;
        Error expected;
    };
    const Case cases[] = {
        {"udp://127.0.0.1:1", Error(ErrorTag::UnsupportedTransport, std::string("udp"))},
        {"tor://127.0.0.1:1", Error(ErrorTag::UnsupportedTransport, std::string("tor"))},
        {"tcp://127.0.0.1", Error::io(IoErrorKind::InvalidData)},
        {"tcp+tls://127.0.0.1", Error::io(IoErrorKind::InvalidData)},
        {"tcp://peer.test:1", Error::io(IoErrorKind::NotFound)},
        {"tcp://unknown.test:1", Error::io(IoErrorKind::Uncategorized)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto dial = named.dial(url(c.url), std::nullopt);
        // The error has to be in the first Result, before anything is handed to the runner.
        ASSERT_FALSE(dial.has_value());
        EXPECT_EQ(dial.error(), c.expected);
        auto listen = named.listen_on(url(c.url));
        ASSERT_FALSE(listen.has_value());
        EXPECT_EQ(listen.error(), c.expected);
    }
}

TEST_F(TcpTest, TlsUrlListensAsPlainTcpAndPeersComeAsTcpUrls) {
    veyd_test::LogCapture logs;
    auto listener = listen("tls://127.0.0.1:0");
    const auto port = port_of(*listener);
    // The log shows the address as it was asked for, with port 0, and not the port that was bound.
    EXPECT_TRUE(logged(logs, "net::tcp", "tls transport: listening on 127.0.0.1:0"));

    auto accepted = runner.start(listener->next());
    auto dial = transport.dial(url("tcp://127.0.0.1:" + std::to_string(port)), std::chrono::seconds(10));
    ASSERT_TRUE(dial.has_value());
    auto socket = runner.run(std::move(*dial));
    ASSERT_TRUE(socket.has_value()) << socket.error().display();
    EXPECT_TRUE(logged(logs, "net::tcp", "tcp transport: dialing 127.0.0.1:" + std::to_string(port)));
    const auto client_port = socket->local_endpoint().port();

    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value()) << server.error().display();
    // The peer's URL has the tcp scheme although the listener was opened with tls, since no TLS
    // has been spoken at this layer. Its port is the client's own ephemeral one, not the
    // listener's.
    EXPECT_EQ(server->peer.str(), "tcp://127.0.0.1:" + std::to_string(client_port));
}

// One task reads while another writes, on both ends, as a channel does.
TEST_F(TcpTest, SplitHalvesCarryBytesBothWaysAtOnce) {
    auto listener = listen("tcp://127.0.0.1:0");
    auto accepted = runner.start(listener->next());
    auto socket = runner.run(std::move(*transport.dial(
        url("tcp://127.0.0.1:" + std::to_string(port_of(*listener))), std::nullopt)));
    ASSERT_TRUE(socket.has_value());
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value());

    auto [client_read, client_write] = split(box_tcp_stream(std::move(*socket)));
    auto [server_read, server_write] = split(std::move(server->stream));
    // 1 MiB, meant to be more than the socket buffers take at once. If both ends finished writing
    // before they began to read, each could wait for ever on the other's full buffer.
    const std::string big(std::size_t{1} << 20, 'x');

    // The coroutine uses the lambda's captures and the two halves by reference, so these must live
    // until both exchanges have been waited for.
    auto exchange = [&](WriteHalf& w, ReadHalf& r) -> asio::awaitable<std::string> {
        using namespace asio::experimental::awaitable_operators;
        std::string received(big.size(), '\0');
        // Only creates the operation; the reading begins with the co_await below, together with
        // the write.
        auto read = r.read_exact(std::as_writable_bytes(std::span(received)));
        // The && waits for both sides, and would cancel one only if the other threw. Failures come
        // back as Results here, the write's first and the read's second.
        auto outcome = co_await (w.write_all(bytes(big)) && std::move(read));
        EXPECT_TRUE(std::get<0>(outcome).has_value());
        EXPECT_TRUE(std::get<1>(outcome).has_value());
        co_return received;
    };
    auto client = runner.start(exchange(client_write, client_read));
    auto other = runner.start(exchange(server_write, server_read));
    EXPECT_EQ(AsyncRunner::wait(client), big);
    EXPECT_EQ(AsyncRunner::wait(other), big);

    // The peer ending its side reads as 0 bytes, and read_exact as UnexpectedEof.
    ASSERT_TRUE(runner.run(client_write.close()).has_value());
    std::array<std::byte, 1> one{};
    EXPECT_EQ(runner.run(server_read.read_some(one)).value(), 0u);
    EXPECT_EQ(runner.run(server_read.read_exact(one)).error(), Error::io(IoErrorKind::UnexpectedEof));
}

TEST_F(TcpTest, NamesGoThroughTheInjectedResolver) {
    auto listener = listen("tcp://127.0.0.1:0");
    // The endpoint's port 0 is a filler: the resolver replaces it with the port from the URL, and
    // the dial could not reach the listener otherwise.
    TcpTransport named(std::nullopt, 1024,
                       fake_resolver({Endpoint(asio::ip::make_address("127.0.0.1"), 0)}));
    auto accepted = runner.start(listener->next());
    auto dial = named.dial(url("tcp://peer.test:" + std::to_string(port_of(*listener))), std::nullopt);
    ASSERT_TRUE(dial.has_value());
    EXPECT_TRUE(runner.run(std::move(*dial)).has_value());
    EXPECT_TRUE(AsyncRunner::wait(accepted).has_value());
}

// Listeners use address reuse, never port reuse: a second listener on an
// address in use fails, whether ours or anybody's holds it.
TEST_F(TcpTest, ASecondListenerOnAnAddressInUseFails) {
    auto first = listen("tcp://127.0.0.1:0");
    const auto port = std::to_string(port_of(*first));
    auto second = runner.run(std::move(*transport.listen_on(url("tcp://127.0.0.1:" + port))));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), Error::io(IoErrorKind::AddrInUse));

    // Stands for another program's listener. It sets no address reuse option and binds to port 0,
    // so getsockname has to supply the port, in network order, hence the ntohs.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(plain, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(plain, reinterpret_cast<sockaddr*>(&addr), &len);
    auto taken = runner.run(
        std::move(*transport.listen_on(url("tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))))));
    ::close(plain);
    // Checked after the descriptor is closed, because a failed ASSERT leaves the test at once.
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), Error::io(IoErrorKind::AddrInUse));
}

// The listener closes its end of a connection first, which leaves that end in
// TIME_WAIT; a restart on the same address still binds at once.
TEST_F(TcpTest, AListenerBindsAgainWhileItsOldConnectionsLinger) {
    auto first = listen("tcp://127.0.0.1:0");
    const auto address = "tcp://127.0.0.1:" + std::to_string(port_of(*first));
    auto accepted = runner.start(first->next());
    auto socket = runner.run(std::move(*transport.dial(url(address), std::nullopt)));
    ASSERT_TRUE(socket.has_value());
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value());
    // Destroying the server's stream first makes the server the side that closes actively, so
    // TIME_WAIT falls on the listener's port and not on the client's.
    server->stream.reset();
    auto client = box_tcp_stream(std::move(*socket));
    std::array<std::byte, 1> one{};
    // Reading 0 bytes proves that the server's close has arrived, so the client's own close below
    // is surely the second one.
    EXPECT_EQ(runner.run(client->read_some(one)).value(), 0u);
    client.reset();
    // The listening socket must go too, or the new bind would fail with AddrInUse as in the test
    // above.
    first.reset();

    auto again = runner.run(std::move(*transport.listen_on(url(address))));
    EXPECT_TRUE(again.has_value()) << again.error().display();
}

TEST_F(TcpTest, Ipv6ListenerRefusesIpv4Peers) {
    auto pending = runner.run(std::move(*transport.listen_on(url("tcp://[::]:0"))));
    if (!pending) GTEST_SKIP() << "no IPv6 on this machine: " << pending.error().display();
    const auto port = std::to_string(port_of(**pending));
    // A dual-stack socket on [::] would take this IPv4 connection as a mapped address. The refusal
    // shows that the listener is limited to IPv6.
    auto v4 = runner.run(std::move(*transport.dial(url("tcp://127.0.0.1:" + port), std::nullopt)));
    ASSERT_FALSE(v4.has_value());
    EXPECT_EQ(v4.error(), Error::io(IoErrorKind::ConnectionRefused));

    // Started only after the IPv4 attempt has failed, so the accepted peer can only be the IPv6
    // one. Its URL keeps the brackets round the address.
    auto accepted = runner.start((*pending)->next());
    auto v6 = runner.run(std::move(*transport.dial(url("tcp://[::1]:" + port), std::nullopt)));
    ASSERT_TRUE(v6.has_value());
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->peer.str(), "tcp://[::1]:" + std::to_string(v6->local_endpoint().port()));
}

// A listener whose accept queue is full drops further connection requests, so
// the dial can only end by its time-out.
TEST_F(TcpTest, DialTimesOutAgainstAFullBacklog) {
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With a backlog of 0 Linux still queues one finished connection. Nothing here calls accept,
    // so the first dial succeeds and keeps the queue full.
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto target = url("tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

    auto queued = runner.run(std::move(*transport.dial(target, std::nullopt)));
    ASSERT_TRUE(queued.has_value());
    // The request now gets neither an answer nor a refusal, so the 500 milliseconds given here
    // decide when the dial ends.
    auto dropped = runner.run(std::move(*transport.dial(target, std::chrono::milliseconds(500))));
    ::close(full);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(), Error::io(IoErrorKind::TimedOut));
}

}  // namespace
}  // namespace korvel::net
