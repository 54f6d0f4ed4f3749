// The connection loop and the accept loop over real loopback sockets.
#include "korvel/rpc/server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "korvel/net/transport/tcp.hpp"
#include "korvel/rpc/constants.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/rpc/rpc_testing.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::rpc {
namespace {

using namespace testing;

// Fails its first calls as a broken accept would, then accepts.
class FlakyListener final : public net::TransportListener {
public:
    FlakyListener(std::unique_ptr<net::TcpListener> inner, int failures)
        : inner_(std::move(inner)), failures_(failures) {}
    asio::awaitable<Result<net::Accepted>> next() override {
        if (failures_ > 0) {
            --failures_;
            co_return fail(Error(ErrorTag::AcceptConnectionFailed, std::string("127.0.0.1:0")));
        }
        co_return co_await inner_->next();
    }

private:
    std::unique_ptr<net::TcpListener> inner_;
    int failures_;
};

asio::awaitable<void> serve(net::TransportListenerPtr listener, RequestHandlerPtr handler,
                            system::ExecutorPtr executor, ServerOptions options) {
    co_await run_accept_loop(std::move(listener), std::move(handler), std::move(executor), options);
}

asio::awaitable<std::unique_ptr<net::TcpListener>> bind_loopback() {
    auto url = Url::parse("tcp://127.0.0.1:0");
    auto pending = net::TcpTransport(std::nullopt, kListenBacklog).listen_on(*url);
    auto listener = co_await std::move(*pending);
    EXPECT_TRUE(listener.has_value());
    co_return std::move(*listener);
}

class RpcServerTest : public veyd_test::ExecutorTest {
protected:
    RpcServerTest() : log_(LogWaiter::install()) {}
    ~RpcServerTest() override {
        if (loop_) {
            loop_->cancel();
            run(loop_->wait());
        }
        LogWaiter::uninstall();
    }

    // Serves a free loopback port; the first `accept_failures` accepts fail.
    void start(int accept_failures = 0, ServerOptions options = {}) {
        auto listener = run(bind_loopback());
        port_ = listener->acceptor().local_endpoint().port();
        net::TransportListenerPtr served;
        if (accept_failures > 0) {
            served = std::make_unique<FlakyListener>(std::move(listener), accept_failures);
        } else {
            served = std::move(listener);
        }
        loop_ = system::TaskHandle::spawn(executor_->get_executor(),
                                          serve(std::move(served), handler_, executor_, options));
    }

    // One client's exchange of `request` for what the server sends back.
    Received exchange(std::string request) {
        return run([](std::uint16_t port, std::string bytes) -> asio::awaitable<Received> {
            auto client = co_await connect_tcp(port);
            co_return co_await client.exchange(std::move(bytes));
        }(port_, std::move(request)));
    }

    std::string peer_of(const CapturedRecord& accepted) const {
        const std::string prefix = "JSON-RPC server accepted connection from ";
        return accepted.message.substr(prefix.size());
    }

    std::shared_ptr<LogWaiter> log_;
    std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
    std::optional<system::TaskHandle> loop_;
    std::uint16_t port_ = 0;
};

TEST_F(RpcServerTest, PingGetsTheExactCompactReply) {
    start();
    const auto got = exchange(ping());
    EXPECT_EQ(got.bytes, R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    EXPECT_FALSE(got.closed);
}

TEST_F(RpcServerTest, EveryRequestOnOneConnectionIsAnsweredInOrder) {
    start();
    run([](std::uint16_t port) -> asio::awaitable<void> {
        auto client = co_await connect_tcp(port);
        for (int id = 1; id <= 3; ++id) {
            const auto got = co_await client.exchange(ping(std::to_string(id)) + "\n");
            EXPECT_EQ(got.bytes, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                     R"(,"result":"pong"})");
        }
    }(port_));
}

TEST_F(RpcServerTest, DebugLinesShowTheRequestAndTheReply) {
    start();
    const std::string request = R"({"jsonrpc":"2.0","id":"a","method":"echo","params":[{"y":1,"x":2}]})";
    ASSERT_EQ(exchange(request).bytes, R"({"jsonrpc":"2.0","id":"a","result":[{"x":2,"y":1}]})");
    const auto accepted = log_->wait_for_text("JSON-RPC server accepted connection from tcp://127.0.0.1:");
    EXPECT_EQ(accepted.level, Level::Info);
    const std::string peer = peer_of(accepted);
    log_->wait_for_text("Closed connection for " + peer);
    const std::vector<CapturedRecord> expected = {
        {Level::Info, "rpc::server", "JSON-RPC server accepted connection from " + peer},
        {Level::Debug, "rpc::server", peer + " --> " + request},
        {Level::Debug, "rpc::server",
         peer + R"( <-- {"jsonrpc":"2.0","id":"a","result":[{"x":2,"y":1}]})"},
        {Level::Debug, "rpc::server", "Closed connection for " + peer},
    };
    EXPECT_EQ(log_->about(peer), expected);
}

TEST_F(RpcServerTest, UnreadableReadsGetNoReplyAndCloseTheConnection) {
    start();
    const std::string whole = ping();
    const std::string cases[] = {
        "{not json",
        whole + whole,                                       // two requests in one read
        whole.substr(0, whole.size() / 2),                   // the first part of a request
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})",       // no params
        R"({"jsonrpc":"2.0","method":"ping","params":[]})",  // no id
    };
    for (const auto& bytes : cases) {
        const auto got = exchange(bytes);
        EXPECT_EQ(got.bytes, "") << bytes;
        EXPECT_TRUE(got.closed) << bytes;
    }
    const auto warned = log_->wait_for_text("JSON-RPC server received invalid JSON from ");
    EXPECT_EQ(warned.level, Level::Warn);
    EXPECT_EQ(warned.target, "rpc::server");
    const std::string peer = warned.message.substr(warned.message.find("tcp://"),
                                                   warned.message.find(": ") -
                                                       warned.message.find("tcp://"));
    const auto lines = log_->about(peer);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].message.rfind("JSON-RPC server received invalid JSON from " + peer + ": ", 0),
              0u);
    EXPECT_EQ(lines[2], (CapturedRecord{Level::Debug, "rpc::server", "Closed connection for " + peer}));
}

TEST_F(RpcServerTest, RequestLargerThanOneReadIsClosedWithoutReply) {
    start();
    const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[")" +
                            std::string(kRequestBufferBytes, 'x') + R"("]})";
    const auto got = run([](std::uint16_t port, const std::string& bytes) -> asio::awaitable<Received> {
        auto client = co_await connect_tcp(port);
        // The server may close while the tail is still on its way.
        co_await asio::async_write(client.socket(), asio::buffer(bytes),
                                   asio::as_tuple(asio::use_awaitable));
        co_return co_await client.receive();
    }(port_, big));
    EXPECT_EQ(got.bytes, "");
    EXPECT_TRUE(got.closed);
}

TEST_F(RpcServerTest, ClientThatClosesAtOnceLeavesOnlyTheCloseLine) {
    start();
    run([](std::uint16_t port) -> asio::awaitable<void> {
        auto client = co_await connect_tcp(port);
        client.socket().close();
    }(port_));
    const auto accepted = log_->wait_for_text("JSON-RPC server accepted connection from ");
    const std::string peer = peer_of(accepted);
    log_->wait_for_text("Closed connection for " + peer);
    EXPECT_EQ(log_->about(peer).size(), 2u);
}

TEST_F(RpcServerTest, SlowRequestDoesNotHoldUpOtherConnections) {
    start();
    run([](std::uint16_t port, std::shared_ptr<TestHandler> handler) -> asio::awaitable<void> {
        auto slow = co_await connect_tcp(port);
        co_await slow.send(R"({"jsonrpc":"2.0","id":9,"method":"wait","params":[]})");
        co_await handler->waiting.wait();
        auto quick = co_await connect_tcp(port);
        EXPECT_EQ((co_await quick.exchange(ping())).bytes,
                  R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
        handler->release.set();
        EXPECT_EQ((co_await slow.receive()).bytes, R"({"jsonrpc":"2.0","id":9,"result":[]})");
    }(port_, handler_));
}

TEST_F(RpcServerTest, AnExceptionInAConnectionEndsThatConnectionOnly) {
    start();
    const auto got = exchange(R"({"jsonrpc":"2.0","id":1,"method":"throw","params":[]})");
    EXPECT_EQ(got.bytes, "");
    EXPECT_TRUE(got.closed);
    const auto logged = log_->wait_for_text("JSON-RPC connection tcp://127.0.0.1:");
    EXPECT_EQ(logged.level, Level::Error);
    EXPECT_EQ(logged.target, "rpc::server");
    EXPECT_TRUE(logged.message.ends_with(" ended by an exception: handler fault")) << logged.message;
    EXPECT_EQ(exchange(ping()).bytes, R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
}

// The idle clock runs only while the server waits for a request: a slow
// handler is not cut short, a silent client is.
TEST_F(RpcServerTest, AConnectionWithoutARequestForTheIdleTimeIsClosed) {
    start(0, ServerOptions{.idle_timeout = std::chrono::milliseconds(100)});
    run([](std::uint16_t port, std::shared_ptr<TestHandler> handler,
           std::shared_ptr<LogWaiter> log) -> asio::awaitable<void> {
        auto slow = co_await connect_tcp(port);
        co_await slow.send(R"({"jsonrpc":"2.0","id":9,"method":"wait","params":[]})");
        co_await handler->waiting.wait();
        auto silent = co_await connect_tcp(port);
        const Received closed = co_await silent.receive();
        EXPECT_EQ(closed.bytes, "");
        EXPECT_TRUE(closed.closed);
        const std::string peer = silent.local_url("tcp");
        EXPECT_EQ(log->about(peer), (std::vector<CapturedRecord>{
                                        {Level::Info, "rpc::server", "JSON-RPC server accepted connection from " + peer},
                                        {Level::Debug, "rpc::server", "Closing idle JSON-RPC connection " + peer},
                                        {Level::Debug, "rpc::server", "Closed connection for " + peer},
                                    }));
        handler->release.set();
        EXPECT_EQ((co_await slow.receive()).bytes, R"({"jsonrpc":"2.0","id":9,"result":[]})");
    }(port_, handler_, log_));
}

TEST_F(RpcServerTest, FailedAcceptsDoNotEndAccepting) {
    start(3);
    EXPECT_EQ(exchange(ping()).bytes, R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
}

}  // namespace
}  // namespace korvel::rpc
