// The seed query: tells a seed the node's own external addresses, asks it for
// addresses and stores the one "addr" reply. The whole exchange runs inside
// `start`; there are no background jobs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/hosts/hosts.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/net/settings.hpp"

namespace korvel::net {

class ProtocolSeed final : public ProtocolBase {
public:
    static asio::awaitable<Result<ProtocolBasePtr>> init(ChannelPtr channel, P2pPtr p2p);

    // No time-out of its own: the seed-sync session bounds the exchange.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor) override;
    std::string_view name() const override { return "ProtocolSeed"; }

private:
    ProtocolSeed(ChannelPtr channel, HostsPtr hosts, SettingsPtr settings,
                 MessageSubscription<AddrsMessage> addr_sub);

    asio::awaitable<Result<>> send_self_address();

    ChannelPtr channel_;
    HostsPtr hosts_;
    SettingsPtr settings_;
    MessageSubscription<AddrsMessage> addr_sub_;
};

}  // namespace korvel::net
