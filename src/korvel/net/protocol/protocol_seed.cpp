#include "korvel/net/protocol/protocol_seed.hpp"

#include "korvel/log/log.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_subscription.hpp"
#include "korvel/net/hosts/url_list.hpp"

namespace korvel::net {
namespace {

constexpr const char* kStartTarget = "net::protocol_seed::start()";
constexpr const char* kSelfAddressTarget = "net::protocol_seed::send_self_address()";

}  // namespace

ProtocolSeed::ProtocolSeed(ChannelPtr channel, HostsPtr hosts, SettingsPtr settings,
                           MessageSubscription<AddrsMessage> addr_sub)
    : channel_(std::move(channel)),
      hosts_(std::move(hosts)),
      settings_(std::move(settings)),
      addr_sub_(std::move(addr_sub)) {}

asio::awaitable<Result<ProtocolBasePtr>> ProtocolSeed::init(ChannelPtr channel, P2pPtr p2p) {
    auto hosts = p2p->hosts();
    auto settings = p2p->settings();
    auto addr_sub = co_await subscribe_for_protocol<AddrsMessage>(channel, "Missing addr dispatcher!");
    if (!addr_sub) co_return fail(addr_sub.error());
    co_return ProtocolBasePtr(new ProtocolSeed(std::move(channel), std::move(hosts), std::move(settings),
                                               std::move(*addr_sub)));
}

asio::awaitable<Result<>> ProtocolSeed::send_self_address() {
    const auto& ext_addrs = settings_->external_addr;
    if (ext_addrs.empty()) co_return Result<>{};
    KLOG_DEBUG(kSelfAddressTarget, "ext_addrs={}", debug(ext_addrs));
    co_return co_await channel_->send(ExtAddrsMessage{ext_addrs});
}

asio::awaitable<Result<>> ProtocolSeed::start(system::ExecutorPtr) {
    KLOG_DEBUG(kStartTarget, "START");
    if (auto sent = co_await send_self_address(); !sent) co_return sent;
    if (auto sent = co_await channel_->send(GetAddrsMessage{}); !sent) co_return sent;
    auto reply = co_await addr_sub_.receive();
    if (!reply) co_return fail(reply.error());
    const auto& addrs = (*reply)->addrs;
    KLOG_DEBUG(kStartTarget, "Received {} addrs", addrs.size());
    co_await hosts_->store(addrs);
    KLOG_DEBUG(kStartTarget, "END");
    co_return Result<>{};
}

}  // namespace korvel::net
