#include "korvel/net/protocol/protocol_version.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/protocol/protocol_subscription.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/system/timeout.hpp"
#include "korvel/text/text.hpp"

namespace korvel::net {
namespace {

constexpr const char* kRunTarget = "net::protocol_version::run()";
constexpr const char* kExchangeTarget = "net::protocol_version::exchange_versions()";
constexpr const char* kSendTarget = "net::protocol_version::send_version()";
constexpr const char* kRecvTarget = "net::protocol_version::recv_version()";
constexpr const char* kMalformed = "Malformed version detected. Disconnecting from channel.";

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// One direction of the exchange as its own task. Dropping it cancels the task.
class Direction {
public:
    Direction(const system::ExecutorPtr& executor, asio::awaitable<Result<>> body)
        : result_(std::make_shared<std::optional<Result<>>>()),
          task_(system::TaskHandle::spawn(executor->get_executor(), run(std::move(body), result_))) {}
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;
    ~Direction() { task_.cancel(); }

    asio::awaitable<Result<>> result() {
        co_await task_.wait();
        // Only this exchange cancels the task, and then nobody reads its result.
        co_return std::move(result_->value());
    }

private:
    static asio::awaitable<void> run(asio::awaitable<Result<>> body,
                                     std::shared_ptr<std::optional<Result<>>> out) {
        *out = co_await std::move(body);
    }
    std::shared_ptr<std::optional<Result<>>> result_;
    system::TaskHandle task_;
};

}  // namespace

ProtocolVersion::ProtocolVersion(ChannelPtr channel, MessageSubscription<VersionMessage> version_sub,
                                 MessageSubscription<VerackMessage> verack_sub, SettingsPtr settings,
                                 HostsPtr hosts, Url hosts_addr)
    : channel_(std::move(channel)),
      version_sub_(std::move(version_sub)),
      verack_sub_(std::move(verack_sub)),
      settings_(std::move(settings)),
      hosts_(std::move(hosts)),
      hosts_addr_(std::move(hosts_addr)) {}

asio::awaitable<Result<ProtocolVersionPtr>> ProtocolVersion::make(ChannelPtr channel, SettingsPtr settings,
                                                                  HostsPtr hosts, Url hosts_addr) {
    auto version_sub =
        co_await subscribe_for_protocol<VersionMessage>(channel, "Missing version dispatcher!");
    if (!version_sub) co_return fail(version_sub.error());
    auto verack_sub =
        co_await subscribe_for_protocol<VerackMessage>(channel, "Missing verack dispatcher!");
    if (!verack_sub) co_return fail(verack_sub.error());
    co_return ProtocolVersionPtr(new ProtocolVersion(std::move(channel), std::move(*version_sub),
                                                     std::move(*verack_sub), std::move(settings),
                                                     std::move(hosts), std::move(hosts_addr)));
}

asio::awaitable<Result<>> ProtocolVersion::run(system::ExecutorPtr executor) {
    KLOG_DEBUG(kRunTarget, "START");
    const std::chrono::seconds limit(settings_->channel_handshake_seconds);
    auto outcome = co_await system::timeout(exchange_versions(std::move(executor)), limit);
    if (!outcome) co_return fail(ErrorTag::ChannelTimeout);
    KLOG_DEBUG(kRunTarget, "END");
    co_return std::move(*outcome);
}

asio::awaitable<Result<>> ProtocolVersion::exchange_versions(system::ExecutorPtr executor) {
    KLOG_DEBUG(kExchangeTarget, "START");
    Direction send(executor, send_version(shared_from_this()));
    Direction recv(executor, recv_version(shared_from_this()));
    if (auto sent = co_await send.result(); !sent) co_return sent;
    if (auto received = co_await recv.result(); !received) co_return received;
    KLOG_DEBUG(kExchangeTarget, "END");
    co_return Result<>{};
}

asio::awaitable<Result<>> ProtocolVersion::send_version(ProtocolVersionPtr self) {
    KLOG_DEBUG(kSendTarget, "START");
    if (auto sent = co_await self->channel_->send(VersionMessage{self->settings_->node_id}); !sent) {
        co_return sent;
    }
    auto verack = co_await self->verack_sub_.receive();
    if (!verack) co_return fail(verack.error());
    if (!self->admits((*verack)->app_version)) co_return co_await reject(self);
    KLOG_DEBUG(kSendTarget, "END");
    co_return Result<>{};
}

bool ProtocolVersion::admits(const std::string& theirs) const {
    // Tested for every peer, seeds too: no release has such a version, and
    // the text would go into the log.
    if (theirs.size() > kMaxHandshakeText) {
        KLOG_ERROR_LIMITED(kSendTarget, kMalformed);
        return false;
    }
    const Url address = channel_->address();
    const auto& seeds = settings_->seeds;
    if (std::find(seeds.begin(), seeds.end(), address) != seeds.end()) return true;
    if (!settings_->app_version) {
        KLOG_DEBUG(kSendTarget, "App version not set, ignoring received");
        return true;
    }
    const std::string& own = *settings_->app_version;
    KLOG_DEBUG(kSendTarget, "App version: {}, received version: {}", own, text::sanitize(theirs));
    const auto own_parts = split_dots(own);
    const auto their_parts = split_dots(theirs);
    if (own_parts.size() != 3 || their_parts.size() != 3) {
        KLOG_ERROR_LIMITED(kSendTarget, kMalformed);
        return false;
    }
    if (own_parts[0] != their_parts[0] || own_parts[1] != their_parts[1]) {
        KLOG_ERROR_LIMITED(kSendTarget, "Wrong app version from ({}). Disconnecting from channel.", address.str());
        return false;
    }
    return true;
}

asio::awaitable<Result<>> ProtocolVersion::reject(ProtocolVersionPtr self) {
    co_await self->hosts_->remove(self->hosts_addr_);
    co_await self->channel_->stop();
    co_return fail(ErrorTag::ChannelStopped);
}

asio::awaitable<Result<>> ProtocolVersion::recv_version(ProtocolVersionPtr self) {
    KLOG_DEBUG(kRecvTarget, "START");
    auto version = co_await self->version_sub_.receive();
    if (!version) co_return fail(version.error());
    // The id is kept for the channel's reports: a long one is no honest id.
    if ((*version)->node_id.size() > kMaxHandshakeText) {
        KLOG_ERROR_LIMITED(kRecvTarget, kMalformed);
        co_return co_await reject(self);
    }
    self->channel_->set_remote_node_id((*version)->node_id);
    auto sent = co_await self->channel_->send(VerackMessage{self->settings_->app_version.value_or("")});
    if (!sent) co_return sent;
    KLOG_DEBUG(kRecvTarget, "END");
    co_return Result<>{};
}

}  // namespace korvel::net
