// A peer written from the wire format alone, talking to a running veyd: the
// version handshake, the keep-alive and the event sync protocol's leaf list.
#include <gtest/gtest.h>

#include <cryptopp/ripemd.h>

#include <chrono>
#include <cstdint>

#include "support/async_run.hpp"
#include "veyd_process.hpp"

namespace {

using veyd_process::Daemon;
using veyd_test::LoopbackClient;

constexpr std::string_view kMagic = "\xd9\xef\xb6\x7d";

std::string little_endian(std::uint64_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string varint(std::uint64_t value) {
    if (value <= 0xfc) return little_endian(value, 1);
    if (value <= 0xffff) return "\xfd" + little_endian(value, 2);
    if (value <= 0xffffffff) return "\xfe" + little_endian(value, 4);
    return "\xff" + little_endian(value, 8);
}

std::string text(std::string_view s) { return varint(s.size()) + std::string(s); }

std::string packet(std::string_view command, std::string_view payload) {
    return std::string(kMagic) + text(command) + varint(payload.size()) + std::string(payload);
}

// The id every node gives its first graph node: RIPEMD-256 of the genesis
// event's encoding (parent, tag, nick, text, target, timestamp).
std::string genesis_id() {
    const std::string encoding = std::string(32, '\0') + std::string(1, '\0') + text("root") +
                                 text("Let there be korv") + text("root") +
                                 little_endian(1674512021323, 8);
    CryptoPP::RIPEMD256 hash;
    std::string digest(CryptoPP::RIPEMD256::DIGESTSIZE, '\0');
    hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                         reinterpret_cast<const CryptoPP::byte*>(encoding.data()), encoding.size());
    return digest;
}

struct Packet {
    std::string command;
    std::string payload;
};

class RawPeer {
public:
    explicit RawPeer(LoopbackClient client) : client_(std::move(client)) {}

    void send(std::string_view command, std::string_view payload) { client_.send(packet(command, payload)); }

    // Nothing when the daemon closes, stays silent past the bound or breaks the format.
    std::optional<Packet> receive() {
        if (client_.read_exact(kMagic.size()) != std::string(kMagic)) return std::nullopt;
        auto command = read_sized();
        if (!command) return std::nullopt;
        auto payload = read_sized();
        if (!payload) return std::nullopt;
        return Packet{std::move(*command), std::move(*payload)};
    }

private:
    std::optional<std::uint64_t> read_varint() {
        const auto tag = client_.read_exact(1);
        if (!tag) return std::nullopt;
        const auto first = static_cast<unsigned char>((*tag)[0]);
        if (first <= 0xfc) return first;
        const std::size_t width = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
        const auto bytes = client_.read_exact(width);
        if (!bytes) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>((*bytes)[i]);
        return value;
    }

    std::optional<std::string> read_sized() {
        const auto size = read_varint();
        if (!size) return std::nullopt;
        if (*size == 0) return std::string();
        return client_.read_exact(*size);
    }

    LoopbackClient client_;
};

nlohmann::json get_info(std::uint16_t rpc_port) {
    auto client = LoopbackClient::connect(veyd_process::kRpcAddress, rpc_port);
    if (!client) return nullptr;
    client->send(R"({"jsonrpc":"2.0","id":1,"method":"get_info","params":[]})");
    const auto reply = veyd_process::read_json_reply(*client);
    return reply ? nlohmann::json::parse(*reply).at("result") : nlohmann::json();
}

TEST(RawPeer, HandshakeKeepAliveAndTheGenesisLeafOfAFreshDaemon) {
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
            EXPECT_EQ(payload, "\x01" + genesis_id()) << "exactly one leaf, the genesis id";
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
