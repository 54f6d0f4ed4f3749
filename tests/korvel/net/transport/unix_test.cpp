#include "korvel/net/transport/unix.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>

#include "support/async_runner.hpp"
#include "support/temp_dir.hpp"

namespace korvel::net {
namespace {

using veyd_test::AsyncRunner;

Url url(std::string_view text) { return Url::parse(text).value(); }

struct UnixTest : ::testing::Test {
    AsyncRunner runner;
    UnixTransport transport;
    veyd_test::TempDir temp;
    const std::filesystem::path dir = temp.path();
    const std::string path = (dir / "rpc.sock").string();

    Result<std::unique_ptr<UnixListener>> listen() {
        auto pending = transport.listen_on(url("unix://" + path));
        if (!pending) return fail(pending.error());
        return runner.run(std::move(*pending));
    }

    // A client socket, bound to `name` when one is given.
    int connect_client(const std::string& name = {}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (!name.empty()) {
            sockaddr_un own{};
            own.sun_family = AF_UNIX;
            std::strncpy(own.sun_path, name.c_str(), sizeof own.sun_path - 1);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
};

TEST_F(UnixTest, RefusesOtherSchemesAndUnusablePaths) {
    EXPECT_EQ(transport.listen_on(url("tcp:///tmp/x.sock")).error(),
              Error(ErrorTag::UnsupportedTransport, std::string("tcp")));
    EXPECT_EQ(transport.listen_on(url("unix://")).error(), Error::io(IoErrorKind::InvalidInput));
    EXPECT_EQ(transport.listen_on(url("unix:///" + std::string(200, 'a'))).error(),
              Error::io(IoErrorKind::InvalidInput));
}

TEST_F(UnixTest, UnnamedClientIsReportedAsUnixRootAndCarriesBytes) {
    auto listener = listen();
    ASSERT_TRUE(listener.has_value()) << listener.error().display();
    auto accepted = runner.start((*listener)->next());
    const int client = connect_client();
    auto server = AsyncRunner::wait(accepted);
    ASSERT_TRUE(server.has_value()) << server.error().display();
    EXPECT_EQ(server->peer.str(), "unix:///");

    ASSERT_EQ(::write(client, "hi", 2), 2);
    auto [reader, writer] = split(std::move(server->stream));
    std::array<std::byte, 2> got{};
    ASSERT_TRUE(runner.run(reader.read_exact(got)).has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), 2), "hi");
    ::close(client);
}

// A bare path is no URL, so such a peer cannot be reported and is dropped.
TEST_F(UnixTest, NamedClientFailsItsAcceptOnly) {
    auto listener = listen();
    ASSERT_TRUE(listener.has_value());
    auto accepted = runner.start((*listener)->next());
    const int named = connect_client((dir / "client.sock").string());
    EXPECT_EQ(AsyncRunner::wait(accepted).error().tag(), ErrorTag::UrlParseError);
    ::close(named);

    auto next = runner.start((*listener)->next());
    const int unnamed = connect_client();
    EXPECT_TRUE(AsyncRunner::wait(next).has_value());
    ::close(unnamed);
}

TEST_F(UnixTest, StaleSocketIsReplacedButOtherFilesStay) {
    auto first = listen();
    ASSERT_TRUE(first.has_value());
    auto second = listen();
    ASSERT_TRUE(second.has_value()) << second.error().display();
    auto accepted = runner.start((*second)->next());
    const int client = connect_client();
    EXPECT_TRUE(AsyncRunner::wait(accepted).has_value());
    ::close(client);

    std::filesystem::remove(path);
    std::ofstream(path) << "keep me";
    auto blocked = listen();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), Error::io(IoErrorKind::AddrInUse));
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(UnixTest, TlsOverUnixRefusesEveryAccept) {
    auto listener = listen();
    ASSERT_TRUE(listener.has_value());
    auto tls = runner.run(std::move(*transport.upgrade_listener(std::move(*listener))));
    ASSERT_TRUE(tls.has_value());
    for (int i = 0; i < 2; ++i) {
        auto outcome = runner.run((*tls)->next());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().display(), "TLS not supported for Unix sockets");
    }
}

}  // namespace
}  // namespace korvel::net
