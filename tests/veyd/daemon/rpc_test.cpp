#include "veyd/daemon/rpc.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/net/transport/tcp.hpp"
#include "korvel/rpc/rpc_testing.hpp"
#include "korvel/rpc/server.hpp"
#include "korvel/system/task_handle.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace veyd2 {
namespace {

using korvel::rpc::Json;
using korvel::rpc::JsonRequest;
using korvel::rpc::read_request;
using korvel::rpc::to_json_text;
using veyd_test::CapturedRecord;
using Level = korvel::log::Level;

// Reports a fixed object; its keys are filled out of order on purpose.
class FakeNode final : public NodeInfoSource {
public:
    asio::awaitable<Json> get_info() override {
        ++calls;
        Json info;
        info["state"] = "run";
        info["session_outbound"] = {{"slots", Json::array()}, {"hosts", Json::array()}};
        info["session_manual"] = {{"key", 110}};
        info["session_inbound"] = {{"connected", Json::array()}};
        info["external_addr"] = "[]";
        co_return info;
    }
    int calls = 0;
};

class JsonRpcInterfaceTest : public veyd_test::ExecutorTest {
protected:
    // The reply text to the request text.
    std::string answer(const std::string& request_text) {
        auto request = read_request(request_text);
        EXPECT_TRUE(request.has_value()) << request_text;
        return run([](std::shared_ptr<JsonRpcInterface> rpc,
                      JsonRequest r) -> asio::awaitable<std::string> {
            co_return to_json_text(co_await rpc->handle_request(std::move(r)));
        }(rpc_, std::move(*request)));
    }

    std::shared_ptr<FakeNode> node_ = std::make_shared<FakeNode>();
    std::shared_ptr<JsonRpcInterface> rpc_ = std::make_shared<JsonRpcInterface>(
        *korvel::Url::parse("tcp://127.0.0.1:25550"), node_);
};

std::string request(const std::string& id, const std::string& method, const std::string& params,
                    const std::string& jsonrpc = "\"2.0\"") {
    return R"({"jsonrpc":)" + jsonrpc + R"(,"id":)" + id + R"(,"method":)" + method +
           R"(,"params":)" + params + "}";
}

std::string pong(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"pong"})";
}

std::string error(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + R"("}})";
}

TEST_F(JsonRpcInterfaceTest, PingAnswersPongWithTheRequestsId) {
    struct Case {
        std::string id, params, jsonrpc;
    };
    const Case cases[] = {
        {"1", "[]", "\"2.0\""},
        {"\"abc\"", R"([1,"x",{"a":null}])", "\"2.0\""},
        {"null", "[]", "5"},
        {R"({"k":[1,2]})", "[]", R"({"v":1})"},
        {"-3.5", "[[]]", "\"1.0\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(request(c.id, "\"ping\"", c.params, c.jsonrpc)), pong(c.id)) << c.id;
    }
}

TEST_F(JsonRpcInterfaceTest, GetInfoReportsTheNodesObjectWithSortedKeys) {
    EXPECT_EQ(answer(request("7", "\"get_info\"", "[]")),
              R"({"jsonrpc":"2.0","id":7,"result":{"external_addr":"[]",)"
              R"("session_inbound":{"connected":[]},"session_manual":{"key":110},)"
              R"("session_outbound":{"hosts":[],"slots":[]},"state":"run"}})");
    EXPECT_EQ(node_->calls, 1);
}

TEST_F(JsonRpcInterfaceTest, ParamsThatAreNotAnArrayAreAnInvalidRequest) {
    veyd_test::LogCapture log;
    for (const char* params : {"{}", "null", "\"[]\"", "0", "true"}) {
        for (const char* method : {"\"ping\"", "\"get_info\"", "\"nope\"", "3"}) {
            EXPECT_EQ(answer(request("1", method, params)), error("1", -32600, "Invalid request"))
                << method << " " << params;
        }
    }
    EXPECT_EQ(node_->calls, 0);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(JsonRpcInterfaceTest, OtherMethodsAreNotFound) {
    for (const char* method :
         {"\"Ping\"", "\"PING\"", "\" ping\"", "\"ping \"", "\"Get_Info\"", "\"getinfo\"", "\"\"",
          "5", "null", R"(["ping"])", R"({"ping":1})"}) {
        EXPECT_EQ(answer(request("\"q\"", method, "[]")), error("\"q\"", -32601, "Method not found"))
            << method;
    }
    EXPECT_EQ(node_->calls, 0);
}

TEST_F(JsonRpcInterfaceTest, EachAcceptedRequestIsLoggedInMemberOrder) {
    veyd_test::LogCapture log;
    answer(R"({"params":[{"b":1,"a":2}],"method":"nope","id":4,"jsonrpc":"2.0"})");
    const std::vector<CapturedRecord> expected = {
        {Level::Debug, "RPC", R"(--> {"jsonrpc":"2.0","id":4,"method":"nope","params":[{"a":2,"b":1}]})"},
    };
    EXPECT_EQ(log.records(), expected);
}

asio::awaitable<void> serve(korvel::net::TransportListenerPtr listener,
                            korvel::rpc::RequestHandlerPtr handler,
                            korvel::system::ExecutorPtr executor) {
    co_await korvel::rpc::run_accept_loop(std::move(listener), std::move(handler),
                                          std::move(executor));
}

TEST_F(JsonRpcInterfaceTest, AnswersOverALoopbackConnection) {
    auto url = korvel::Url::parse("tcp://127.0.0.1:0");
    auto listener = run(std::move(*korvel::net::TcpTransport(std::nullopt, 1024).listen_on(*url)));
    ASSERT_TRUE(listener.has_value());
    const auto port = (*listener)->acceptor().local_endpoint().port();
    auto loop = korvel::system::TaskHandle::spawn(executor_->get_executor(),
                                                  serve(std::move(*listener), rpc_, executor_));
    const auto replies = run([](std::uint16_t p) -> asio::awaitable<std::vector<std::string>> {
        auto client = co_await korvel::rpc::testing::connect_tcp(p);
        std::vector<std::string> out;
        for (const auto& r : {request("1", "\"ping\"", "[]"), request("2", "\"pong\"", "[]"),
                              request("3", "\"ping\"", "{}")}) {
            out.push_back((co_await client.exchange(r)).bytes);
        }
        co_return out;
    }(port));
    loop.cancel();
    run(loop.wait());
    const std::vector<std::string> expected = {
        R"({"jsonrpc":"2.0","id":1,"result":"pong"})",
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})",
        R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})",
    };
    EXPECT_EQ(replies, expected);
}

}  // namespace
}  // namespace veyd2
