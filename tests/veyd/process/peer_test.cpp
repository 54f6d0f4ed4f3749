// A peer written from the wire format alone, talking to a running veyd: the
// version handshake, the keep-alive and the event sync protocol's leaf list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "raw_peer.hpp"
#include "support/async_run.hpp"
#include "veyd_process.hpp"

namespace {

using veyd_process::Daemon;
using veyd_process::genesis_id;
using veyd_process::little_endian;
using veyd_process::RawPeer;
using veyd_process::text;
using veyd_test::LoopbackClient;

nlohmann::json get_info(std::uint16_t rpc_port) {
    auto client = LoopbackClient::connect(veyd_process::kRpcAddress, rpc_port);
    if (!client) return nullptr;
    client->send(R"({"jsonrpc":"2.0","id":1,"method":"get_info","params":[]})");
    const auto reply = veyd_process::read_json_reply(*client);
    return reply ? nlohmann::json::parse(*reply).at("result") : nlohmann::json();
}

TEST(Peer, HandshakeKeepAliveAndTheGenesisLeafOfAFreshDaemon) {
    veyd_process::Sandbox sandbox;
    Daemon daemon(sandbox);
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();
    auto client = LoopbackClient::connect(veyd_process::kP2pAddress, daemon.p2p_port);
    ASSERT_TRUE(client);
    RawPeer peer(std::move(*client));

    const std::string our_nonce = little_endian(0xa1b2c3d4, 4);
    // The verack needs no version first: the daemon takes the first one it gets.
    peer.send("version", text("raw-peer"));
    peer.send("verack", text("0.4.7"));
    peer.send("ping", our_nonce);

    bool version = false, verack = false, pong = false, ping = false, syncevent = false;
    while (!(version && verack && pong && ping && syncevent)) {
        const auto received = peer.receive();
        ASSERT_TRUE(received) << "the daemon closed or went silent\n" << daemon.process().output();
        const auto& [command, payload] = *received;
        if (command == "version") {
            ASSERT_FALSE(payload.empty());
            EXPECT_EQ(static_cast<unsigned char>(payload[0]), payload.size() - 1) << "one node id text";
            version = true;
        } else if (command == "verack") {
            EXPECT_EQ(payload, text("0.4.0"));
            verack = true;
        } else if (command == "pong") {
            EXPECT_EQ(payload, our_nonce);
            pong = true;
        } else if (command == "ping") {
            EXPECT_EQ(payload.size(), 4u);
            peer.send("pong", payload);
            ping = true;
        } else if (command == "syncevent") {
            EXPECT_EQ(payload, fmt::format("\x01{}", genesis_id())) << "exactly one leaf, the genesis id";
            syncevent = true;
        }
    }

    // The inbound report lists the channel once its registration has ended,
    // which is not tied to any packet the peer sees.
    nlohmann::json connected;
    const auto deadline = std::chrono::steady_clock::now() + veyd_test::kHangBound;
    while (connected.empty() && std::chrono::steady_clock::now() < deadline) {
        connected = get_info(daemon.rpc_port).at("session_inbound").at("connected");
    }
    ASSERT_EQ(connected.size(), 1u) << connected;
    const auto& entry = connected.begin().value();
    EXPECT_EQ(entry.at(0), nlohmann::json({{"accept_addr", "tcp://127.0.0.3:0"}}));
    EXPECT_EQ(entry.at(1).at("remote_node_id"), "raw-peer");
}

}  // namespace
