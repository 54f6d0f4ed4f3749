// Starting the server on each kind of listen URL.
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/local/stream_protocol.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "korvel/net/transport/tcp.hpp"
#include "korvel/rpc/constants.hpp"
#include "korvel/rpc/rpc_testing.hpp"
#include "korvel/rpc/server.hpp"
#include "korvel/system/task_handle.hpp"
#include "support/executor_fixture.hpp"
#include "support/scoped_env.hpp"

namespace korvel::rpc {
namespace {

using namespace testing;
constexpr const char* kPong = R"({"jsonrpc":"2.0","id":1,"result":"pong"})";

// Holds a free loopback port without listening on it: only a listener that also
// sets SO_REUSEADDR, as the server's does, can bind it while the hold lasts.
class HeldPort {
public:
    explicit HeldPort(const asio::any_io_executor& executor) : socket_(executor) {
        socket_.open(asio::ip::tcp::v4());
        socket_.set_option(asio::socket_base::reuse_address(true));
        socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port());
    }

private:
    asio::ip::tcp::socket socket_;
};

asio::awaitable<void> serve(Url url, RequestHandlerPtr handler, system::ExecutorPtr executor,
                            std::shared_ptr<std::optional<Result<>>> outcome) {
    *outcome = co_await listen_and_serve(std::move(url), std::move(handler), std::move(executor));
}

// One request and its reply over a transport stream (the TLS client's).
asio::awaitable<std::string> tls_exchange(net::TransportStream& stream, const std::string& request) {
    auto bytes = std::as_bytes(std::span(request.data(), request.size()));
    while (!bytes.empty()) {
        auto n = co_await stream.write_some(bytes);
        EXPECT_TRUE(n.has_value());
        if (!n) co_return "";
        bytes = bytes.subspan(*n);
    }
    std::string reply;
    std::array<std::byte, 4096> chunk;
    while (!nlohmann::json::accept(reply)) {
        auto n = co_await stream.read_some(chunk);
        if (!n || *n == 0) break;
        reply.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
    co_return reply;
}

asio::awaitable<net::TransportStreamPtr> dial_tls(std::uint16_t port) {
    const net::TcpTransport transport(std::nullopt, kListenBacklog);
    auto url = Url::parse("tcp+tls://127.0.0.1:" + std::to_string(port));
    auto socket = co_await std::move(*transport.dial(*url, std::chrono::seconds(10)));
    EXPECT_TRUE(socket.has_value());
    auto stream = co_await std::move(*transport.upgrade_dialer(std::move(*socket)));
    EXPECT_TRUE(stream.has_value());
    co_return std::move(*stream);
}

class RpcListenTest : public veyd_test::ExecutorTest {
protected:
    RpcListenTest() : log_(LogWaiter::install()) {}
    ~RpcListenTest() override {
        if (task_) {
            task_->cancel();
            run(task_->wait());
        }
        LogWaiter::uninstall();
    }

    // Starts the server and waits until it listens or has given up.
    void start(const std::string& url) {
        auto parsed = Url::parse(url);
        ASSERT_TRUE(parsed.has_value()) << url;
        task_ = system::TaskHandle::spawn(executor_->get_executor(),
                                          serve(*parsed, handler_, executor_, outcome_));
    }
    void wait_bound(const std::string& url) { log_->wait_for_text("JSON-RPC listener bound to " + url); }
    // The failure of a server that could not start.
    Error start_failure(const std::string& url) {
        start(url);
        run(task_->wait());
        EXPECT_TRUE(outcome_->has_value());
        EXPECT_FALSE(outcome_->value().has_value());
        return outcome_->value().error();
    }
    std::vector<CapturedRecord> server_lines() const {
        std::vector<CapturedRecord> out;
        for (auto& r : log_->records()) {
            if (r.target == "rpc::server") out.push_back(r);
        }
        return out;
    }

    std::shared_ptr<LogWaiter> log_;
    std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
    std::shared_ptr<std::optional<Result<>>> outcome_ = std::make_shared<std::optional<Result<>>>();
    std::optional<system::TaskHandle> task_;
};

TEST_F(RpcListenTest, TcpUrlServesPlainTcp) {
    HeldPort held(executor_->get_executor());
    start(held.url("tcp"));
    wait_bound(held.url("tcp"));
    EXPECT_EQ(server_lines().front(),
              (CapturedRecord{Level::Debug, "rpc::server", "Trying to bind listener on " + held.url("tcp")}));
    const auto got = run([](std::uint16_t port) -> asio::awaitable<Received> {
        auto client = co_await connect_tcp(port);
        co_return co_await client.exchange(ping());
    }(held.port()));
    EXPECT_EQ(got.bytes, kPong);
}

TEST_F(RpcListenTest, TlsUrlsServeTlsAndReportTcpTlsPeers) {
    for (const char* scheme : {"tls", "tcp+tls"}) {
        HeldPort held(executor_->get_executor());
        start(held.url(scheme));
        wait_bound(held.url(scheme));
        const auto reply = run([](std::uint16_t port) -> asio::awaitable<std::string> {
            auto stream = co_await dial_tls(port);
            co_return co_await tls_exchange(*stream, ping());
        }(held.port()));
        EXPECT_EQ(reply, kPong) << scheme;
        log_->wait_for_text("JSON-RPC server accepted connection from tcp+tls://127.0.0.1:");
        task_->cancel();
        run(task_->wait());
        task_.reset();
    }
}

TEST_F(RpcListenTest, SilentOrBrokenTlsClientsDoNotStopOthers) {
    HeldPort held(executor_->get_executor());
    start(held.url("tls"));
    wait_bound(held.url("tls"));
    const auto reply = run([](std::uint16_t port) -> asio::awaitable<std::string> {
        auto silent = co_await connect_tcp(port);
        auto garbage = co_await connect_tcp(port);
        co_await garbage.send("this is not a TLS client hello\r\n\r\n");
        co_await garbage.receive();
        auto first = co_await dial_tls(port);
        const auto one = co_await tls_exchange(*first, ping());
        auto second = co_await dial_tls(port);
        const auto two = co_await tls_exchange(*second, ping());
        co_return one + two;
    }(held.port()));
    EXPECT_EQ(reply, std::string(kPong) + kPong);
}

TEST_F(RpcListenTest, UnixUrlServesALocalSocket) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel-rpc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "rpc.sock").string();
    start("unix://" + path);
    wait_bound("unix://" + path);
    const auto got = run([](std::string where) -> asio::awaitable<Received> {
        asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
        co_await socket.async_connect(asio::local::stream_protocol::endpoint(where),
                                      asio::use_awaitable);
        RawClient<asio::local::stream_protocol::socket> client(std::move(socket));
        co_return co_await client.exchange(ping());
    }(path));
    EXPECT_EQ(got.bytes, kPong);
    std::filesystem::remove_all(dir);
}

// Every listener that cannot start says so, with its address and the reason.
TEST_F(RpcListenTest, UnsupportedSchemesStartNothingAndAreLogged) {
    for (const char* url : {"nym://127.0.0.1:1", "nym+tls://127.0.0.1:1", "udp://127.0.0.1:1"}) {
        const auto error = start_failure(url);
        const std::string scheme(std::string_view(url).substr(0, std::string_view(url).find(':')));
        EXPECT_EQ(error, Error(ErrorTag::UnsupportedTransport, scheme)) << url;
        const auto lines = server_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
                  (CapturedRecord{Level::Debug, "rpc::server",
                                  "Trying to bind listener on " + std::string(url)}));
        EXPECT_EQ(lines.back(),
                  (CapturedRecord{Level::Error, "rpc::server",
                                  "JSON-RPC server setup for " + std::string(url) + " failed: " + error.display()}));
        task_.reset();
    }
    EXPECT_EQ(server_lines().size(), 6u);
}

TEST_F(RpcListenTest, RefusedAndFailedBindsAreLoggedAsBindFailed) {
    EXPECT_EQ(start_failure("tcp://127.0.0.1"), Error(ErrorTag::BindFailed, std::string("tcp://127.0.0.1")));
    EXPECT_EQ(server_lines().back().message.rfind("JSON-RPC server setup for tcp://127.0.0.1 failed: ", 0), 0u);
    EXPECT_EQ(server_lines().back().level, Level::Error);
    task_.reset();

    // A port held by a socket without port reuse cannot be bound again.
    asio::ip::tcp::acceptor taken(executor_->get_executor(),
                                  {asio::ip::make_address("127.0.0.1"), 0});
    const std::string url = "tcp://127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    EXPECT_EQ(start_failure(url), Error(ErrorTag::BindFailed, url));
    EXPECT_EQ(server_lines().back().message.rfind("JSON-RPC listener bind to " + url + " failed: ", 0),
              0u);
}

// A second server on the address of a running one fails to bind instead of
// sharing that address's connections with it.
TEST_F(RpcListenTest, ASecondServerOnTheAddressOfARunningOneFails) {
    HeldPort held(executor_->get_executor());
    const auto url = held.url("tcp");
    start(url);
    wait_bound(url);
    std::optional<system::TaskHandle> running;
    running.swap(task_);
    outcome_ = std::make_shared<std::optional<Result<>>>();
    EXPECT_EQ(start_failure(url), Error(ErrorTag::BindFailed, url));
    running->cancel();
    run(running->wait());
}

TEST_F(RpcListenTest, TorWithoutItsCookieStartsNothingAndIsLogged) {
    veyd_test::ScopedEnv env;
    env.set("KORVEL_TOR_COOKIE", std::nullopt);
    const Error no_cookie = start_failure("tor://127.0.0.1:1");
    EXPECT_EQ(no_cookie.tag(), ErrorTag::TorError);
    EXPECT_EQ(server_lines().back(),
              (CapturedRecord{Level::Error, "rpc::server",
                              "JSON-RPC server setup for tor://127.0.0.1:1 failed: " + no_cookie.display()}));
    task_.reset();
    env.set("KORVEL_TOR_COOKIE", "/nonexistent/korvel/control_auth_cookie");
    EXPECT_EQ(start_failure("tor+tls://127.0.0.1:1"), Error::io(IoErrorKind::NotFound));
    EXPECT_EQ(server_lines().back(),
              (CapturedRecord{Level::Error, "rpc::server",
                              "JSON-RPC server setup for tor+tls://127.0.0.1:1 failed: IO error: entity not found"}));
    EXPECT_EQ(server_lines().size(), 4u);
}

}  // namespace
}  // namespace korvel::rpc
