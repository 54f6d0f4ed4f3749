// Address exchange: asks the peer once for its known addresses, stores what
// peers send, answers each "getaddr", and on outbound channels announces the
// node's own external addresses.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/hosts/hosts.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/protocol/protocol_jobs_manager.hpp"
#include "korvel/net/settings.hpp"

namespace korvel::net {

class ProtocolAddress final : public ProtocolBase, public std::enable_shared_from_this<ProtocolAddress> {
public:
    static asio::awaitable<Result<ProtocolBasePtr>> init(ChannelPtr channel, P2pPtr p2p);

    asio::awaitable<Result<>> start(system::ExecutorPtr executor) override;
    std::string_view name() const override { return "ProtocolAddress"; }

private:
    using Ptr = std::shared_ptr<ProtocolAddress>;
    ProtocolAddress(ChannelPtr channel, MessageSubscription<AddrsMessage> addrs_sub,
                    MessageSubscription<ExtAddrsMessage> ext_addrs_sub,
                    MessageSubscription<GetAddrsMessage> get_addrs_sub, HostsPtr hosts,
                    SettingsPtr settings);

    static asio::awaitable<Result<>> handle_receive_addrs(Ptr self);
    static asio::awaitable<Result<>> handle_receive_ext_addrs(Ptr self);
    static asio::awaitable<Result<>> handle_receive_get_addrs(Ptr self);
    static asio::awaitable<Result<>> send_my_addrs(Ptr self);

    ChannelPtr channel_;
    MessageSubscription<AddrsMessage> addrs_sub_;
    MessageSubscription<ExtAddrsMessage> ext_addrs_sub_;
    MessageSubscription<GetAddrsMessage> get_addrs_sub_;
    HostsPtr hosts_;
    SettingsPtr settings_;
    ProtocolJobsManagerPtr jobsman_;
};

}  // namespace korvel::net
