// Doubles around a channel: the session that made it, a connected socket
// pair, a stream that counts its writes, and message types of the tests' own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/transport_stream.hpp"
#include "korvel/serial/record.hpp"
#include "korvel/serial/text.hpp"

namespace korvel::net::testing {

// Gives the kind bit and the node's settings, as a real session does.
class FakeSession final : public Session {
public:
    FakeSession(std::uint32_t type_id, bool channel_log) : type_id_(type_id) {
        Settings settings;
        settings.channel_log = channel_log;
        settings_ = std::make_shared<const Settings>(std::move(settings));
    }
    FakeSession(std::uint32_t type_id, SettingsPtr settings, ChannelOptions channel = {})
        : type_id_(type_id), settings_(std::move(settings)), channel_(channel) {}
    std::uint32_t type_id() const override { return type_id_; }
    SettingsPtr node_settings() const override { return settings_; }
    ChannelOptions channel_options() const override { return channel_; }
    // No node behind it: channels reach the settings through node_settings.
    P2pPtr p2p() const override { return nullptr; }
    boost::asio::awaitable<nlohmann::json> get_info() override { co_return nlohmann::json::object(); }

private:
    std::uint32_t type_id_;
    SettingsPtr settings_;
    ChannelOptions channel_;
};

// Two connected local stream sockets, each on a strand of its own: one end
// becomes a channel's stream, the other is the peer (raw, or a second channel).
struct SocketPair {
    using Socket = boost::asio::local::stream_protocol::socket;

    explicit SocketPair(const boost::asio::any_io_executor& executor)
        : ours(boost::asio::make_strand(executor)), peer(boost::asio::make_strand(executor)) {
        boost::asio::local::connect_pair(ours, peer);
    }

    TransportStreamPtr stream() { return std::make_unique<SocketStream<Socket, ShutdownSend>>(std::move(ours)); }
    TransportStreamPtr peer_stream() {
        return std::make_unique<SocketStream<Socket, ShutdownSend>>(std::move(peer));
    }

    Socket ours;
    Socket peer;
};

// Passes everything to the stream it wraps and counts the writes.
class CountingStream final : public TransportStream {
public:
    CountingStream(TransportStreamPtr inner, std::shared_ptr<std::atomic<int>> writes)
        : inner_(std::move(inner)), writes_(std::move(writes)) {}
    boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> buffer) override {
        return inner_->read_some(buffer);
    }
    boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> buffer) override {
        ++*writes_;
        return inner_->write_some(buffer);
    }
    boost::asio::awaitable<Result<void>> close() override { return inner_->close(); }
    boost::asio::awaitable<void> abort() override { return inner_->abort(); }

private:
    TransportStreamPtr inner_;
    std::shared_ptr<std::atomic<int>> writes_;
};

// A text of up to 64 KiB under the command "text": larger than the base
// messages may be, for tests that need sizes of every kind.
struct TextMessage {
    TextMessage() = default;
    explicit TextMessage(std::string t) : text(std::move(t)) {}
    std::string text;
    static constexpr std::string_view name() { return "text"; }
    static constexpr std::size_t max_payload = 64 * 1024;
    bool operator==(const TextMessage&) const = default;
};

// "prefix": at most 64 KiB, of which the first 8 bytes are kept; it decodes
// to whatever was kept.
struct PrefixMessage {
    korvel_serial::Bytes kept;
    static constexpr std::string_view name() { return "prefix"; }
    static constexpr std::size_t max_payload = 64 * 1024;
    static constexpr std::size_t kept_payload = 8;
};

// "bulk": up to 256 KiB, all of it kept, decoding to its bytes: a payload
// large enough to draw on the node's large-payload budget.
struct BulkMessage {
    korvel_serial::Bytes kept;
    static constexpr std::string_view name() { return "bulk"; }
    static constexpr std::size_t max_payload = 256 * 1024;
};

// "boom": its decoder runs out of memory, as one might under a memory limit.
struct ThrowingMessage {
    static constexpr std::string_view name() { return "boom"; }
};

}  // namespace korvel::net::testing

template <>
struct korvel_serial::Codec<korvel::net::testing::TextMessage>
    : korvel_serial::RecordCodec<korvel::net::testing::TextMessage, &korvel::net::testing::TextMessage::text> {};

namespace korvel::net::testing {

// A message that is its payload's bytes (`kept`).
template <class M>
struct RawBytesCodec {
    static std::size_t encode(korvel_serial::Bytes& out, const M& m) {
        out.insert(out.end(), m.kept.begin(), m.kept.end());
        return m.kept.size();
    }
    static korvel_serial::DecodeResult<M> decode(korvel_serial::Cursor& in) {
        auto bytes = in.take(in.remaining());
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return M{korvel_serial::Bytes(bytes->begin(), bytes->end())};
    }
};

}  // namespace korvel::net::testing

template <>
struct korvel_serial::Codec<korvel::net::testing::PrefixMessage>
    : korvel::net::testing::RawBytesCodec<korvel::net::testing::PrefixMessage> {};

template <>
struct korvel_serial::Codec<korvel::net::testing::BulkMessage>
    : korvel::net::testing::RawBytesCodec<korvel::net::testing::BulkMessage> {};

template <>
struct korvel_serial::Codec<korvel::net::testing::ThrowingMessage> {
    static std::size_t encode(Bytes&, const korvel::net::testing::ThrowingMessage&) { return 0; }
    static DecodeResult<korvel::net::testing::ThrowingMessage> decode(Cursor&) { throw std::bad_alloc(); }
};
