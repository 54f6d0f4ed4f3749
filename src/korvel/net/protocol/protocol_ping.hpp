// Keep-alive: after every pause of `channel_heartbeat_seconds` a "ping" with a
// random nonce, then a wait for the "pong" that echoes it; every "ping" of
// the peer is answered with a "pong" of the same nonce.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/protocol/protocol_jobs_manager.hpp"
#include "korvel/net/settings.hpp"

namespace korvel::net {

class ProtocolPing final : public ProtocolBase, public std::enable_shared_from_this<ProtocolPing> {
public:
    static asio::awaitable<Result<ProtocolBasePtr>> init(ChannelPtr channel, P2pPtr p2p);

    asio::awaitable<Result<>> start(system::ExecutorPtr executor) override;
    std::string_view name() const override { return "ProtocolPing"; }

    static std::uint32_t random_nonce();

private:
    ProtocolPing(ChannelPtr channel, MessageSubscription<PingMessage> ping_sub,
                 MessageSubscription<PongMessage> pong_sub, SettingsPtr settings);

    static asio::awaitable<Result<>> run_ping_pong(std::shared_ptr<ProtocolPing> self);
    static asio::awaitable<Result<>> reply_to_ping(std::shared_ptr<ProtocolPing> self);

    ChannelPtr channel_;
    MessageSubscription<PingMessage> ping_sub_;
    MessageSubscription<PongMessage> pong_sub_;
    SettingsPtr settings_;
    ProtocolJobsManagerPtr jobsman_;
};

}  // namespace korvel::net
