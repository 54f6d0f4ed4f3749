// The handshake every new channel passes before its other protocols start:
// each side sends "version" with its node id and answers the peer's "version"
// with "verack" carrying its application version, which the peer checks.
// The node id is the peer's own claim: shown, never an identity. A peer whose
// version is malformed or incompatible leaves the hosts store and is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/hosts/hosts.hpp"
#include "korvel/net/channel/message.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/system/executor.hpp"

namespace korvel::net {

class ProtocolVersion;
using ProtocolVersionPtr = std::shared_ptr<ProtocolVersion>;

class ProtocolVersion : public std::enable_shared_from_this<ProtocolVersion> {
public:
    // Subscribes to "version" and "verack" at once, so that none that arrives
    // after the channel starts reading is missed; fails only on a channel
    // that has already stopped. `hosts_addr` is the peer's address as it
    // stands in the hosts store, which may differ from the channel's address
    // ("tls://x" dialled as "tcp+tls://x"): the one a refused peer loses.
    static asio::awaitable<Result<ProtocolVersionPtr>> make(ChannelPtr channel, SettingsPtr settings,
                                                            HostsPtr hosts, Url hosts_addr);

    // The whole exchange under `channel_handshake_seconds`; ChannelTimeout on
    // expiry, with the channel left running.
    asio::awaitable<Result<>> run(system::ExecutorPtr executor);

private:
    ProtocolVersion(ChannelPtr channel, MessageSubscription<VersionMessage> version_sub,
                    MessageSubscription<VerackMessage> verack_sub, SettingsPtr settings, HostsPtr hosts,
                    Url hosts_addr);

    asio::awaitable<Result<>> exchange_versions(system::ExecutorPtr executor);
    // The own "version" and the check of the peer's "verack".
    static asio::awaitable<Result<>> send_version(ProtocolVersionPtr self);
    // The peer's "version" and the own "verack".
    static asio::awaitable<Result<>> recv_version(ProtocolVersionPtr self);
    // Whether the peer's application version lets it in; logs why not.
    bool admits(const std::string& theirs) const;
    // Removes the peer from the hosts store and stops the channel; ChannelStopped.
    static asio::awaitable<Result<>> reject(ProtocolVersionPtr self);

    ChannelPtr channel_;
    MessageSubscription<VersionMessage> version_sub_;
    MessageSubscription<VerackMessage> verack_sub_;
    SettingsPtr settings_;
    HostsPtr hosts_;
    Url hosts_addr_;
};

}  // namespace korvel::net
