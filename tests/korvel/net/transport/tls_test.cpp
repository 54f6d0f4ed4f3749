/*
 * Puts TLS on top of TcpTransport connections and checks who gets through the handshake. Both ends
 * begin as plain TCP and are then converted, the listener by upgrade_listener and the dialed
 * socket by upgrade_dialer. They are tried against each other, against the openssl program as
 * client and server, and against raw sockets that speak no TLS. The fixture's port ties the
 * helpers together: listen() sets it, and target() and raw_connect() read it, so a test that does
 * not call listen() has to set it before dialing.
 */
#include "korvel/net/transport/tls/upgrade_tls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "support/async_runner.hpp"
#include "support/background_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace korvel::net {
namespace {

using veyd_test::AsyncRunner;
using veyd_test::BackgroundProcess;

Url url(std::string_view text) { return Url::parse(text).value(); }

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s)); }

// An Ed25519 certificate and key made by the openssl program, for its clients and servers.
struct OpensslIdentity {
    // Declared before the two paths because they are built from it, and members are initialised in
    // the order of declaration. The identity must stay in scope while openssl processes may still
    // read the files.
    veyd_test::TempDir dir;
    std::string cert = (dir.path() / "cert.pem").string();
    std::string key = (dir.path() / "key.pem").string();
    OpensslIdentity() {
        BackgroundProcess make({"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-subj",
                           "/CN=outside", "-days", "1", "-keyout", key, "-out", cert});
        // Waits for openssl to exit, so the certificate and key are complete before another
        // process is given their paths.
        EXPECT_EQ(make.wait_exit(), 0) << make.output();
    }
};

struct TlsTest : ::testing::Test {
    AsyncRunner runner;
    TcpTransport transport{std::nullopt, 1024};
    std::uint16_t port = 0;

    // The scheme affects only the URL of the TCP listener underneath; the result is upgraded to
    // TLS in any case. The time-out limits the handshake of an accepted connection, not the wait
    // for one.
    TransportListenerPtr listen(std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30),
                                std::string_view scheme = "tcp+tls") {
        auto tcp = runner.run(std::move(*transport.listen_on(url(std::string(scheme) + "://127.0.0.1:0"))));
        EXPECT_TRUE(tcp.has_value());
        // Read now, because the next step moves the TCP listener into the upgrade.
        port = (*tcp)->acceptor().local_endpoint().port();
        auto tls = runner.run(std::move(*transport.upgrade_listener(std::move(*tcp), handshake_timeout)));
        EXPECT_TRUE(tls.has_value());
        return std::move(*tls);
    }

    Url target() { return url("tcp+tls://127.0.0.1:" + std::to_string(port)); }

    // Stops after the TCP connection, so a test can act before the handshake begins.
    Result<TcpSocket> dial_tcp() { return runner.run(std::move(*transport.dial(target(), std::nullopt))); }

    Result<TransportStreamPtr> dial_tls() {
        auto socket = dial_tcp();
        if (!socket) return fail(socket.error());
        return runner.run(std::move(*transport.upgrade_dialer(std::move(*socket))));
    }

    // A failed read is reported but does not end the test. The text is returned at its full size
    // all the same, with zero bytes where nothing arrived.
    std::string receive(ReadHalf& reader, std::size_t size) {
        std::string text(size, '\0');
        auto read = runner.run(reader.read_exact(std::as_writable_bytes(std::span(text))));
        EXPECT_TRUE(read.has_value()) << read.error().display();
        return text;
    }

    // A raw loopback connection that speaks no TLS.
    asio::ip::tcp::socket raw_connect() {
        // The connect is synchronous and needs no pending accept, as the kernel completes it for a
        // listening socket.
        asio::ip::tcp::socket s(runner.context());
        s.connect(Endpoint(asio::ip::make_address("127.0.0.1"), port));
        return s;
    }
};

TEST_F(TlsTest, OwnPeersShakeHandsAndCarryBytesBothWays) {
    auto listener = listen(std::chrono::seconds(30), "tls");
    // A handshake needs both sides at work and dial_tls blocks this thread, so the accept has to
    // run in the background.
    auto accepted = runner.start(listener->next());
    auto client = dial_tls();
    ASSERT_TRUE(client.has_value()) << client.error().display();
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value()) << server.error().display();
    // The listener was opened with the tls scheme, yet accepted peers are named with tcp+tls.
    EXPECT_TRUE(server->peer.str().starts_with("tcp+tls://127.0.0.1:")) << server->peer.str();

    auto [client_read, client_write] = split(std::move(*client));
    auto [server_read, server_write] = split(std::move(server->stream));
    ASSERT_TRUE(runner.run(client_write.write_all(bytes("ping"))).has_value());
    EXPECT_EQ(receive(server_read, 4), "ping");
    ASSERT_TRUE(runner.run(server_write.write_all(bytes("pong"))).has_value());
    EXPECT_EQ(receive(client_read, 4), "pong");

    ASSERT_TRUE(runner.run(client_write.close()).has_value());
    std::array<std::byte, 1> one{};
    // A closed write half must reach the other side as an ordinary end of stream, 0 bytes and no
    // error.
    EXPECT_EQ(runner.run(server_read.read_some(one)).value(), 0u);
}

TEST_F(TlsTest, OpensslClientsOutsideTheProfileAreRefused) {
    OpensslIdentity id;
    auto listener = listen();
    // Each entry departs in one respect from the client accepted at the end: protocol version,
    // cipher suite, key exchange group, or a missing certificate. One listener serves them all, so
    // a refusal must not stop it.
    const std::vector<std::vector<std::string>> refused = {
        {"-tls1_2", "-cert", id.cert, "-key", id.key},
        {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-cert", id.cert, "-key", id.key},
        {"-tls1_3", "-groups", "P-256", "-cert", id.cert, "-key", id.key},
        {"-tls1_3"},  // no client certificate
    };
    for (const auto& extra : refused) {
        // Names the case by its first two arguments, such as "-tls1_3 -groups". The last case has
        // only one, hence the size check before extra[1].
        SCOPED_TRACE(extra.front() + (extra.size() > 1 ? " " + extra[1] : ""));
        // A new capture for each case, so the count of 1 below covers this refusal alone.
        veyd_test::LogCapture logs;
        std::vector<std::string> argv = {"openssl", "s_client", "-quiet", "-connect",
                                         "127.0.0.1:" + std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        BackgroundProcess client(argv);
        auto outcome = runner.run(listener->next());
        ASSERT_FALSE(outcome.has_value());
        // The error names the listener's own address. The peer's address appears only in the log,
        // and as its port changes from run to run, the message is matched by its beginning.
        EXPECT_EQ(outcome.error(), Error(ErrorTag::AcceptTlsConnectionFailed,
                                         "127.0.0.1:" + std::to_string(port)));
        const auto records = logs.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const auto& r) {
                                    return r.target == "net::tcp" &&
                                           r.message.starts_with(
                                               "Error wrapping the connection tcp+tls://127.0.0.1:");
                                }),
                  1);
    }

    // The counterpart to the refusals: same listener and same certificate, with the version,
    // cipher suite and group that are accepted. It shows that openssl clients are not turned away
    // as such.
    BackgroundProcess good({"openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(port),
                       "-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", "-groups", "X25519",
                       "-cert", id.cert, "-key", id.key});
    auto accepted = runner.run(listener->next());
    ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
    good.write_input("hello\n");
    auto [reader, writer] = split(std::move(accepted->stream));
    EXPECT_EQ(receive(reader, 6), "hello\n");
}

TEST_F(TlsTest, OurClientIsAcceptedByAnOpensslServerWithTheProfile) {
    OpensslIdentity id;
    // -Verify makes the server insist on a client certificate, so our dialer has to present one.
    // -rev sends each line back reversed, and -naccept 1 ends the server after one connection.
    BackgroundProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-rev",
                         "-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", "-groups",
                         "X25519", "-Verify", "1", "-cert", id.cert, "-key", id.key});
    const auto listening = server.wait_for_listening_port();
    ASSERT_TRUE(listening.has_value()) << server.output();
    // No listener of ours is open here, so the port that target() uses is set by hand.
    port = *listening;
    auto client = dial_tls();
    ASSERT_TRUE(client.has_value()) << client.error().display() << server.output();
    auto [reader, writer] = split(std::move(*client));
    ASSERT_TRUE(runner.run(writer.write_all(bytes("hello\n"))).has_value());
    // The newline ends the line and is not reversed with it, so "hello\n" comes back as "olleh\n".
    EXPECT_EQ(receive(reader, 6), "olleh\n");
}

TEST_F(TlsTest, SilentClientDoesNotHoldUpTheNextPeer) {
    // A minute is long enough that the silent handshake should still be open when the real client
    // arrives, so its time-out cannot be what lets that client in.
    auto listener = listen(std::chrono::seconds(60));
    // Connects first and so stands ahead of the real client in the accept queue.
    auto silent = raw_connect();
    auto accepted = runner.start(listener->next());
    auto client = dial_tls();
    ASSERT_TRUE(client.has_value()) << client.error().display();
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value()) << server.error().display();
}

TEST_F(TlsTest, FailedHandshakesFailOnlyTheirOwnAccept) {
    // Short, because the silent connection below fails only when this limit runs out.
    auto listener = listen(std::chrono::milliseconds(200));
    auto plain = raw_connect();
    // The request is sent before anything accepts the connection; it waits in the socket until the
    // server's handshake reads it as a malformed TLS record.
    asio::write(plain, asio::buffer(std::string("GET / HTTP/1.0\r\n\r\n")));
    const Error refused(ErrorTag::AcceptTlsConnectionFailed, "127.0.0.1:" + std::to_string(port));
    // One next() call reports one failed connection. Bytes that are not TLS and a handshake that
    // times out give the same error.
    EXPECT_EQ(runner.run(listener->next()).error(), refused);

    auto silent = raw_connect();  // times out
    EXPECT_EQ(runner.run(listener->next()).error(), refused);

    // After two failures the same listener has to accept a proper client.
    auto accepted = runner.start(listener->next());
    ASSERT_TRUE(dial_tls().has_value());
    EXPECT_TRUE(AsyncRunner::wait(accepted).has_value());
}

TEST_F(TlsTest, PeerClosingDuringTheHandshakeIsAnIoError) {
    // Left as plain TCP without the upgrade, so nothing on this side ever answers a handshake.
    auto tcp = runner.run(std::move(*transport.listen_on(url("tcp://127.0.0.1:0"))));
    ASSERT_TRUE(tcp.has_value());
    port = (*tcp)->acceptor().local_endpoint().port();
    auto accepted = runner.start((*tcp)->next());
    auto socket = dial_tcp();
    ASSERT_TRUE(socket.has_value());
    // The server's end is closed after the TCP connection stands and before the dialer starts its
    // handshake, which is why the dial is done in two steps here.
    AsyncRunner::wait(accepted).value().stream.reset();
    auto upgraded = runner.run(std::move(*transport.upgrade_dialer(std::move(*socket))));
    ASSERT_FALSE(upgraded.has_value());
    // Only the tag is compared, as the close may show up as an end of stream or as a reset.
    EXPECT_EQ(upgraded.error().tag(), ErrorTag::Io);
}

}  // namespace
}  // namespace korvel::net
