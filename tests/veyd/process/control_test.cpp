// The JSON-RPC control interface of a running veyd.
#include <gtest/gtest.h>

#include "veyd_process.hpp"

namespace {

namespace fs = std::filesystem;
using veyd_process::Daemon;
using veyd_process::kRpcAddress;
using veyd_test::LoopbackClient;

// Drives a running daemon through its JSON-RPC listener and compares whole replies as text, so the
// order of the keys counts too. The fixture starts a fresh daemon for each test. call() opens a
// new connection per request, while connect() serves the test that needs the raw stream. The TLS
// test builds its own daemon and leaves the handshake to the openssl client.
class Control : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.ready()) << daemon_.process().output(); }

    LoopbackClient connect() {
        auto client = LoopbackClient::connect(kRpcAddress, daemon_.rpc_port);
        if (!client) throw std::runtime_error("the JSON-RPC listener refused");
        return std::move(*client);
    }

    std::string call(const std::string& request) {
        LoopbackClient client = connect();
        client.send(request);
        return veyd_process::read_json_reply(client).value_or("<no reply>");
    }

    // The order of these three members matters: the key file path and the daemon are initialised
    // from the sandbox, and destruction runs in reverse, so the daemon goes before the sandbox it
    // runs in.
    veyd_process::Sandbox sandbox_;
    fs::path key_file_ = sandbox_.path("key.json");
    // -o outside key-generation mode must change nothing.
    Daemon daemon_{sandbox_, veyd_process::daemon_config(), {}, {"-o", key_file_.string()}};
};

TEST_F(Control, PingAnswersPong) {
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})"),
              R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    // Checked after the pong, when the daemon has long handled its arguments and a file written
    // because of -o would be there.
    EXPECT_FALSE(fs::exists(key_file_));
}

TEST_F(Control, GetInfoReportsTheRunningNodeAndItsSessions) {
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":"info","method":"get_info","params":[]})"),
              R"({"jsonrpc":"2.0","id":"info","result":{"external_addr":"[]",)"
              R"("session_inbound":{"connected":{}},"session_manual":{"key":110},)"
              R"("session_outbound":{"hosts":[],"slots":[]},"state":"run"}})");
}

// Method names are case-sensitive, so "Ping" is not found (-32601). Params that are not an array
// make the request invalid (-32600), and that is decided before the method lookup: the unknown
// "nope" with null params gets -32600, not -32601.
TEST_F(Control, RefusedRequestsGetTheirErrorCodes) {
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":2,"method":"Ping","params":[]})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{}})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"nope","params":null})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.request), c.reply) << c.request;
}

TEST_F(Control, BadJsonClosesTheConnectionWithoutReply) {
    LoopbackClient client = connect();
    client.send("{\"jsonrpc\": \"2.0\", \"id\": 1, ");
    // An empty string means the stream ended; an empty optional would not compare equal to it, so
    // a server that merely stays silent fails here.
    EXPECT_EQ(client.read_some(), std::string()) << "closed, and nothing written before";
    EXPECT_TRUE(daemon_.process().wait_for_output("JSON-RPC server received invalid JSON from tcp://"));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[]})"),
              R"({"jsonrpc":"2.0","id":5,"result":"pong"})")
        << "the server goes on with other clients";
}

TEST(ControlOverTls, ASilentClientDoesNotHoldUpTheNext) {
    const auto openssl = veyd_test::find_program("openssl");
    if (!openssl) GTEST_SKIP() << "openssl is not installed";
    veyd_process::Sandbox sandbox;
    Daemon daemon(sandbox, veyd_process::daemon_config("tls"));
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();

    // The TLS layer asks every client for a certificate, any self-signed one.
    const std::string cert = sandbox.path("client.pem").string();
    const std::string key = sandbox.path("client.key").string();
    const auto made = veyd_test::run_program(
        {.path = *openssl,
         .args = {"req", "-x509", "-newkey", "ed25519", "-nodes", "-days", "1", "-subj", "/CN=client",
                  "-keyout", key, "-out", cert},
         .env = {},
         .cwd = {}});
    ASSERT_EQ(made.status, 0) << made.err;

    // Connected but never starting its handshake.
    auto silent = LoopbackClient::connect(kRpcAddress, daemon.rpc_port);
    // Connected before the openssl client and kept open until the test ends, so a server that
    // finished one handshake before accepting the next client would never answer the ping below.
    ASSERT_TRUE(silent);
    veyd_test::BackgroundProcess client(
        {*openssl, "s_client", "-quiet", "-cert", cert, "-key", key, "-connect",
         std::string(kRpcAddress) + ":" + std::to_string(daemon.rpc_port)});
    client.write_input(R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[]})");
    EXPECT_TRUE(client.wait_for_output(R"({"jsonrpc":"2.0","id":6,"result":"pong"})"))
        << client.output();
}

}  // namespace
