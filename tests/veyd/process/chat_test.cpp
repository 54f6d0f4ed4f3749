// A chat event from a peer on its way to the IRC clients of a running veyd:
// held unconfirmed (a joining client gets it replayed), then committed by two
// announcements and shown live.
#include <gtest/gtest.h>

#include <chrono>

#include "raw_peer.hpp"
#include "veyd_process.hpp"

namespace {

using veyd_process::Daemon;
using veyd_process::little_endian;
using veyd_process::RawPeer;
using veyd_process::varint;
using veyd_test::LoopbackClient;

// An IRC client that registers, joins one channel and reads lines.
class IrcUser {
public:
    IrcUser(std::uint16_t port, const std::string& nick, const std::string& channel)
        : client_(connect(port)) {
        client_.send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
        registered_ = line_with(" 001 ").has_value();
        client_.send("JOIN " + channel + "\r\n");
        joined_ = line_with(" JOIN " + channel).has_value();
    }

    bool ready() const { return registered_ && joined_; }
    void send(const std::string& line) { client_.send(line + "\r\n"); }

    // Skips lines until one holds `part`; nothing when the server closed or went silent.
    std::optional<std::string> line_with(std::string_view part) {
        for (;;) {
            for (auto end = buffer_.find("\r\n"); end != std::string::npos; end = buffer_.find("\r\n")) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (line.find(part) != std::string::npos) return line;
            }
            const auto chunk = client_.read_some();
            if (!chunk || chunk->empty()) return std::nullopt;
            buffer_ += *chunk;
        }
    }

private:
    static LoopbackClient connect(std::uint16_t port) {
        auto client = LoopbackClient::connect(veyd_process::kIrcAddress, port);
        if (!client) throw std::runtime_error("the IRC listener refused");
        return std::move(*client);
    }

    LoopbackClient client_;
    std::string buffer_;
    bool registered_ = false;
    bool joined_ = false;
};

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Skips packets until one satisfies `wanted`.
template <class Wanted>
std::optional<veyd_process::Packet> wait_for_packet(RawPeer& peer, Wanted wanted) {
    for (;;) {
        auto received = peer.receive();
        if (!received || wanted(*received)) return received;
    }
}

// A peer past the handshake: the daemon asks for addresses only once it has
// stored the channel, so from then on its broadcasts reach the peer.
std::optional<RawPeer> connected_peer(const Daemon& daemon) {
    auto client = LoopbackClient::connect(veyd_process::kP2pAddress, daemon.p2p_port);
    if (!client) return std::nullopt;
    RawPeer peer(std::move(*client));
    peer.send("version", veyd_process::text("raw-peer"));
    peer.send("verack", veyd_process::text("0.4.0"));
    if (!wait_for_packet(peer, [](const auto& p) { return p.command == "getaddr"; })) return std::nullopt;
    return peer;
}

TEST(Chat, AnEventFromAPeerIsReplayedWhileUnconfirmedAndShownOnceCommitted) {
    veyd_process::Sandbox sandbox;
    Daemon daemon(sandbox);
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();
    IrcUser early(daemon.irc_port, "early", "#test");
    ASSERT_TRUE(early.ready()) << daemon.process().output();

    auto peer = connected_peer(daemon);
    ASSERT_TRUE(peer) << daemon.process().output();

    const std::string event = veyd_process::event_encoding(veyd_process::genesis_id(), "bob", "hello",
                                                           "#test", now_ms());
    const std::string id = veyd_process::ripemd256(event);
    peer->send("event", event);
    // One item: count 1, an 8-byte inventory id, the event id. The daemon
    // announces an event once it holds it unconfirmed.
    ASSERT_TRUE(wait_for_packet(*peer, [&](const auto& p) {
        return p.command == "inv" && p.payload.size() == 41 && p.payload.substr(9) == id;
    })) << daemon.process().output();

    IrcUser late(daemon.irc_port, "late", "#test");
    ASSERT_TRUE(late.ready());
    const auto replayed = late.line_with(" PRIVMSG #test :hello");
    ASSERT_TRUE(replayed) << daemon.process().output();
    EXPECT_TRUE(replayed->starts_with(":bob!anon@")) << *replayed;

    // Two announcements with inventory ids new to the daemon are the second
    // and third confirmation.
    for (std::uint64_t inventory_id : {0x1111111111111111ULL, 0x2222222222222222ULL}) {
        peer->send("inv", varint(1) + little_endian(inventory_id, 8) + id);
    }
    const auto live = early.line_with(" PRIVMSG #test :hello");
    ASSERT_TRUE(live) << daemon.process().output();
    EXPECT_TRUE(live->starts_with(":bob!anon@")) << *live;
}

TEST(Chat, ALocalMessageReachesTheOtherClientsAndThePeersUnderTheRoot) {
    veyd_process::Sandbox sandbox;
    Daemon daemon(sandbox);
    ASSERT_TRUE(daemon.ready()) << daemon.process().output();
    IrcUser writer(daemon.irc_port, "writer", "#test");
    IrcUser reader(daemon.irc_port, "reader", "#test");
    ASSERT_TRUE(writer.ready() && reader.ready()) << daemon.process().output();
    auto peer = connected_peer(daemon);
    ASSERT_TRUE(peer) << daemon.process().output();

    const std::uint64_t before = now_ms();
    writer.send("PRIVMSG #test :hi there");
    const auto shown = reader.line_with(" PRIVMSG #test :hi there");
    ASSERT_TRUE(shown) << daemon.process().output();
    EXPECT_TRUE(shown->starts_with(":writer!anon@")) << *shown;

    const auto event = wait_for_packet(*peer, [](const auto& p) { return p.command == "event"; });
    ASSERT_TRUE(event) << daemon.process().output();
    const std::string body = veyd_process::genesis_id() + std::string(1, '\0') +
                             veyd_process::text("writer") + veyd_process::text("hi there") +
                             veyd_process::text("#test");
    ASSERT_EQ(event->payload.size(), body.size() + 8);
    EXPECT_EQ(event->payload.substr(0, body.size()), body) << "a plain message under the genesis root";
    std::uint64_t timestamp = 0;
    for (std::size_t i = 8; i-- > 0;) {
        timestamp = (timestamp << 8) | static_cast<unsigned char>(event->payload[body.size() + i]);
    }
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, now_ms());
}

}  // namespace
