// What the JSON-RPC server logs about requests it refuses: an excerpt of each
// of bounded size, and no more than ten such lines a second.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "korvel/log/constants.hpp"
#include "korvel/net/channel_testing.hpp"
#include "korvel/rpc/rpc_testing.hpp"
#include "korvel/rpc/server.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::rpc {
namespace {

using namespace testing;
using veyd_test::CaptureSink;

constexpr std::string_view kPeer = "tcp://127.0.0.1:9";
constexpr std::string_view kRefused = "JSON-RPC server received invalid JSON from tcp://127.0.0.1:9: ";

// Every refusal of a test falls in one window of the rate limits.
std::chrono::steady_clock::time_point frozen() { return std::chrono::steady_clock::time_point{}; }

// Writes `bytes` until done or until the other end has closed.
asio::awaitable<void> send_ignoring_close(net::testing::SocketPair::Socket& socket, std::string bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
}

class RefusedRequestLog : public veyd_test::ExecutorTest {
protected:
    RefusedRequestLog() { log::install(Level::Info, {}, {sink_}, frozen); }
    ~RefusedRequestLog() override { log::install(Level::Off, {}, {}); }

    // One connection that sends `bytes` and is served until the server closes it.
    void refuse(const std::string& bytes) {
        run([](std::string request, RequestHandlerPtr handler) -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            net::testing::SocketPair pair(co_await asio::this_coro::executor);
            // At once: the server may stop reading before the request is all sent.
            co_await (send_ignoring_close(pair.peer, std::move(request)) &&
                      accept(pair.stream(), *Url::parse(kPeer), std::move(handler)));
        }(bytes, handler_));
    }

    std::vector<CapturedRecord> refusals() const {
        std::vector<CapturedRecord> out;
        for (auto& r : sink_->records()) {
            if (r.message.starts_with(kRefused) || r.message.ends_with("similar lines suppressed)")) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
    std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
};

TEST_F(RefusedRequestLog, ShowsOnlyTheStartOfALargeRequest) {
    const std::string big(64 * 1024, 'x');
    const std::string cases[] = {
        big,                                                             // not JSON at all
        R"({"jsonrpc":"2.0","id":1,"method":)" + big + "}",              // a long bad token
        R"({"jsonrpc":"2.0","id":1,"method":[],"params":")" + big + "\"}",  // a wrong type
        R"({"jsonrpc":"2.0","id":1,"method":")" + big + "\"}",           // no params
    };
    for (const auto& request : cases) {
        sink_ = std::make_shared<CaptureSink>();
        log::install(Level::Info, {}, {sink_}, frozen);
        refuse(request);
        const auto lines = refusals();
        ASSERT_EQ(lines.size(), 1u) << request.substr(0, 60);
        EXPECT_EQ(lines[0].level, Level::Warn);
        EXPECT_EQ(lines[0].target, "rpc::server");
        const std::string shown = lines[0].message.substr(kRefused.size());
        EXPECT_LE(shown.size(), log::kExcerptBytes + std::string(" ... (99999 more bytes)").size())
            << shown;
    }
}

TEST_F(RefusedRequestLog, FloodOfRefusalsWritesTenLinesAndTheirCount) {
    for (int i = 0; i < 30; ++i) refuse("{not json");
    log::flush();
    const auto lines = refusals();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[9].message.substr(0, kRefused.size()), kRefused);
    EXPECT_EQ(lines[10], (CapturedRecord{Level::Warn, "rpc::server", "(20 similar lines suppressed)"}));
}

}  // namespace
}  // namespace korvel::rpc
