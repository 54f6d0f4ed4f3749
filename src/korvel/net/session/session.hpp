// The interface of the four session kinds (inbound, outbound, manual, seed
// sync) and the one registration every new channel goes through before it
// counts as connected.
//
// Lifetime: the node owns the manual, inbound and outbound sessions; a session
// holds its node only weakly, and channels hold their session only weakly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "korvel/error/error.hpp"
#include "korvel/net/channel/channel_options.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;
class P2p;
using P2pPtr = std::shared_ptr<P2p>;
class ProtocolVersion;
using ProtocolVersionPtr = std::shared_ptr<ProtocolVersion>;

class Session : public std::enable_shared_from_this<Session> {
public:
    virtual ~Session() = default;

    // Attaches the protocols of this session's kind, starts the channel, runs
    // the version handshake and stores the channel in the node, then starts
    // the protocols in registration order. Called once per channel by the
    // session that made it, on a live session.
    //
    // A channel whose handshake fails or times out is stopped and never
    // stored. A registration abandoned by its caller (cancelled, or dropped by
    // the caller's time-out) stops the channel too, so no channel is left
    // running that no protocol reads. A protocol whose start fails ends the
    // registration with its error; the channel then stays stored and running.
    //
    // `hosts_addr` is the address the channel was dialled from as it stands
    // in the hosts store, when that differs from the channel's address; a
    // peer that the handshake refuses is removed from the store under it.
    asio::awaitable<Result<>> register_channel(ChannelPtr channel, system::ExecutorPtr executor,
                                               std::optional<Url> hosts_addr = std::nullopt);

    // The handshake, then the storing and the watcher that removes the channel
    // from the node when it stops. Only `register_channel` calls it.
    asio::awaitable<Result<>> perform_handshake_protocols(ProtocolVersionPtr protocol_version,
                                                          ChannelPtr channel, system::ExecutorPtr executor);

    // The session's state report; never fails, always an object.
    virtual asio::awaitable<nlohmann::json> get_info() = 0;
    // The owning node; empty once it is gone.
    virtual P2pPtr p2p() const = 0;
    // The session's kind bit: inbound 1, outbound 2, manual 4, seed 8.
    virtual std::uint32_t type_id() const = 0;

    // The node's settings, for the channels the session makes; null once the
    // node is gone.
    virtual SettingsPtr node_settings() const;
    // The node's channel time-outs and bounds; the defaults once it is gone.
    virtual ChannelOptions channel_options() const;
};

using SessionPtr = std::shared_ptr<Session>;
using WeakSessionPtr = std::weak_ptr<Session>;

// The watcher of one stored channel: waits for its stop, then takes it out of
// the node's channel map. Runs detached, holding both until then.
asio::awaitable<void> remove_sub_on_stop(P2pPtr p2p, ChannelPtr channel);

}  // namespace korvel::net
