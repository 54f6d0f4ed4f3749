#include "korvel/net/protocol/protocol_ping.hpp"

#include <chrono>

#include "korvel/log/log.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_subscription.hpp"
#include "korvel/system/random.hpp"
#include "korvel/util/async_util.hpp"

namespace korvel::net {
namespace {

constexpr const char* kStartTarget = "net::protocol_ping::start()";
constexpr const char* kPingPongTarget = "net::protocol_ping::run_ping_pong()";
constexpr const char* kReplyTarget = "net::protocol_ping::reply_to_ping()";

}  // namespace

ProtocolPing::ProtocolPing(ChannelPtr channel, MessageSubscription<PingMessage> ping_sub,
                           MessageSubscription<PongMessage> pong_sub, SettingsPtr settings)
    : channel_(channel),
      ping_sub_(std::move(ping_sub)),
      pong_sub_(std::move(pong_sub)),
      settings_(std::move(settings)),
      jobsman_(ProtocolJobsManager::make("ProtocolPing", std::move(channel))) {}

asio::awaitable<Result<ProtocolBasePtr>> ProtocolPing::init(ChannelPtr channel, P2pPtr p2p) {
    auto settings = p2p->settings();
    auto ping_sub = co_await subscribe_for_protocol<PingMessage>(channel, "Missing ping dispatcher!");
    if (!ping_sub) co_return fail(ping_sub.error());
    auto pong_sub = co_await subscribe_for_protocol<PongMessage>(channel, "Missing pong dispatcher!");
    if (!pong_sub) co_return fail(pong_sub.error());
    co_return std::shared_ptr<ProtocolPing>(new ProtocolPing(std::move(channel), std::move(*ping_sub),
                                                             std::move(*pong_sub), std::move(settings)));
}

asio::awaitable<Result<>> ProtocolPing::start(system::ExecutorPtr executor) {
    KLOG_DEBUG(kStartTarget, "START");
    jobsman_->start(executor);
    jobsman_->spawn(run_ping_pong(shared_from_this()), executor);
    jobsman_->spawn(reply_to_ping(shared_from_this()), executor);
    KLOG_DEBUG(kStartTarget, "END");
    co_return Result<>{};
}

std::uint32_t ProtocolPing::random_nonce() { return system::random_u32(); }

asio::awaitable<Result<>> ProtocolPing::run_ping_pong(std::shared_ptr<ProtocolPing> self) {
    KLOG_DEBUG(kPingPongTarget, "START");
    for (;;) {
        co_await util::async_util::sleep(self->settings_->channel_heartbeat_seconds);
        const std::uint32_t nonce = random_nonce();
        if (auto sent = co_await self->channel_->send(PingMessage{nonce}); !sent) co_return sent;
        KLOG_DEBUG(kPingPongTarget, "Send Ping message");
        const auto sent_at = std::chrono::steady_clock::now();
        auto pong = co_await self->pong_sub_.receive();
        if (!pong) co_return fail(pong.error());
        if ((*pong)->nonce != nonce) {
            KLOG_ERROR_LIMITED(kPingPongTarget, "Wrong nonce for ping reply. Disconnecting from channel.");
            co_await self->channel_->stop();
            co_return fail(ErrorTag::ChannelStopped);
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent_at);
        KLOG_DEBUG(kPingPongTarget, "Received Pong message {}ms from [{}]", elapsed.count(),
                   self->channel_->address().debug());
    }
}

asio::awaitable<Result<>> ProtocolPing::reply_to_ping(std::shared_ptr<ProtocolPing> self) {
    KLOG_DEBUG(kReplyTarget, "START");
    for (;;) {
        auto ping = co_await self->ping_sub_.receive();
        if (!ping) co_return fail(ping.error());
        KLOG_DEBUG(kReplyTarget, "Received Ping message");
        if (auto sent = co_await self->channel_->send(PongMessage{(*ping)->nonce}); !sent) {
            co_return sent;
        }
        KLOG_DEBUG(kReplyTarget, "Sent Pong reply");
    }
}

}  // namespace korvel::net
