#include "korvel/net/protocol/protocol_address.hpp"

#include "korvel/log/log.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_subscription.hpp"
#include "korvel/net/hosts/url_list.hpp"

namespace korvel::net {
namespace {

constexpr const char* kStartTarget = "net::protocol_address::start()";
constexpr const char* kSendMyTarget = "net::protocol_address::send_my_addrs()";
constexpr const char* kAddrsTarget = "net::protocol_address::handle_receive_addrs()";
constexpr const char* kExtAddrsTarget = "net::protocol_address::handle_receive_ext_addrs()";
constexpr const char* kGetAddrsTarget = "net::protocol_address::handle_receive_get_addrs()";

}  // namespace

ProtocolAddress::ProtocolAddress(ChannelPtr channel, MessageSubscription<AddrsMessage> addrs_sub,
                                 MessageSubscription<ExtAddrsMessage> ext_addrs_sub,
                                 MessageSubscription<GetAddrsMessage> get_addrs_sub, HostsPtr hosts,
                                 SettingsPtr settings)
    : channel_(channel),
      addrs_sub_(std::move(addrs_sub)),
      ext_addrs_sub_(std::move(ext_addrs_sub)),
      get_addrs_sub_(std::move(get_addrs_sub)),
      hosts_(std::move(hosts)),
      settings_(std::move(settings)),
      jobsman_(ProtocolJobsManager::make("ProtocolAddress", std::move(channel))) {}

asio::awaitable<Result<ProtocolBasePtr>> ProtocolAddress::init(ChannelPtr channel, P2pPtr p2p) {
    auto settings = p2p->settings();
    auto hosts = p2p->hosts();
    auto addrs_sub = co_await subscribe_for_protocol<AddrsMessage>(channel, "Missing addrs dispatcher!");
    if (!addrs_sub) co_return fail(addrs_sub.error());
    auto ext_addrs_sub =
        co_await subscribe_for_protocol<ExtAddrsMessage>(channel, "Missing ext_addrs dispatcher!");
    if (!ext_addrs_sub) co_return fail(ext_addrs_sub.error());
    auto get_addrs_sub =
        co_await subscribe_for_protocol<GetAddrsMessage>(channel, "Missing get_addrs dispatcher!");
    if (!get_addrs_sub) co_return fail(get_addrs_sub.error());
    co_return Ptr(new ProtocolAddress(std::move(channel), std::move(*addrs_sub),
                                      std::move(*ext_addrs_sub), std::move(*get_addrs_sub),
                                      std::move(hosts), std::move(settings)));
}

asio::awaitable<Result<>> ProtocolAddress::start(system::ExecutorPtr executor) {
    const auto kind = channel_->session_type_id();
    jobsman_->start(executor);
    if (kind == SESSION_KIND_OUTBOUND && !settings_->external_addr.empty()) {
        jobsman_->spawn(send_my_addrs(shared_from_this()), executor);
    }
    KLOG_DEBUG(kStartTarget, "START");
    jobsman_->spawn(handle_receive_addrs(shared_from_this()), executor);
    jobsman_->spawn(handle_receive_ext_addrs(shared_from_this()), executor);
    jobsman_->spawn(handle_receive_get_addrs(shared_from_this()), executor);
    // A failed request is logged by the send itself; the peer is still served.
    (void)co_await channel_->send(GetAddrsMessage{});
    KLOG_DEBUG(kStartTarget, "END");
    co_return Result<>{};
}

asio::awaitable<Result<>> ProtocolAddress::send_my_addrs(Ptr self) {
    KLOG_DEBUG(kSendMyTarget, "START");
    co_return co_await self->channel_->send(ExtAddrsMessage{self->settings_->external_addr});
}

asio::awaitable<Result<>> ProtocolAddress::handle_receive_addrs(Ptr self) {
    KLOG_DEBUG(kAddrsTarget, "START");
    for (;;) {
        auto msg = co_await self->addrs_sub_.receive();
        if (!msg) co_return fail(msg.error());
        KLOG_DEBUG(kAddrsTarget, "received {} addrs", (*msg)->addrs.size());
        co_await self->hosts_->store((*msg)->addrs);
    }
}

asio::awaitable<Result<>> ProtocolAddress::handle_receive_ext_addrs(Ptr self) {
    KLOG_DEBUG(kExtAddrsTarget, "START");
    for (;;) {
        auto msg = co_await self->ext_addrs_sub_.receive();
        if (!msg) co_return fail(msg.error());
        KLOG_DEBUG(kExtAddrsTarget, "ProtocolAddress::handle_receive_ext_addrs() received {} addrs",
                   (*msg)->ext_addrs.size());
        co_await self->hosts_->store_ext(self->channel_->address(), (*msg)->ext_addrs);
    }
}

asio::awaitable<Result<>> ProtocolAddress::handle_receive_get_addrs(Ptr self) {
    KLOG_DEBUG(kGetAddrsTarget, "START");
    for (;;) {
        auto msg = co_await self->get_addrs_sub_.receive();
        if (!msg) co_return fail(msg.error());
        KLOG_DEBUG(kGetAddrsTarget, "Received GetAddrs message");
        auto addrs = addrs_reply(co_await self->hosts_->load_all());
        KLOG_DEBUG(kGetAddrsTarget, "Sending {} addrs", addrs.size());
        if (auto sent = co_await self->channel_->send(AddrsMessage{std::move(addrs)}); !sent) {
            co_return sent;
        }
    }
}

}  // namespace korvel::net
