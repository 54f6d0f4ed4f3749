// The session that keeps a fixed number of outbound connection slots busy:
// each slot picks an address from the hosts store, dials it, registers the
// channel and waits for it to stop, then pauses and starts over. When no
// address is usable it may ask a connected peer for more (peer discovery).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Connector;
class OutboundSession;
using OutboundSessionPtr = std::shared_ptr<OutboundSession>;

enum class OutboundState : std::uint8_t { Open = 0, Pending = 1, Connected = 2 };
// "open", "pending", "connected".
std::string_view to_string(OutboundState state);

// One slot: the address it dials or is connected to, and its channel.
struct OutboundInfo {
    std::optional<Url> addr;
    ChannelPtr channel;
    OutboundState state = OutboundState::Open;
};

class OutboundSession final : public Session {
public:
    static OutboundSessionPtr make(std::weak_ptr<P2p> p2p);

    // Starts one task per slot of `outbound_connections`; called once, by the
    // node's run.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor);
    // Stops every slot task; channels already made stay open.
    asio::awaitable<void> stop();

    // {"hosts": [...], "slots": [{"addr", "channel", "state"}, ...]}
    asio::awaitable<nlohmann::json> get_info() override;
    P2pPtr p2p() const override { return p2p_.lock(); }
    std::uint32_t type_id() const override;

private:
    explicit OutboundSession(std::weak_ptr<P2p> p2p);
    OutboundSessionPtr self();

    // One slot, forever: a pass, then the retry pause. The task holds the session.
    static asio::awaitable<Result<>> channel_connect_loop(OutboundSessionPtr self, std::uint32_t slot,
                                                          system::ExecutorPtr executor);
    // One pass: Ok once the connected channel has stopped. The address stays
    // pending until the pass ends.
    asio::awaitable<Result<>> try_connect(std::uint32_t slot, const system::ExecutorPtr& executor,
                                          Connector& connector,
                                          const std::vector<TransportName>& outbound_transports);
    // The pass over one address taken from the hosts store: dials it with
    // each transport to try, then keeps the channel until it stops. An
    // address that no transport reaches leaves the store.
    asio::awaitable<Result<>> connect_address(std::uint32_t slot, const Url& addr,
                                              const system::ExecutorPtr& executor, Connector& connector,
                                              const std::vector<TransportName>& outbound_transports);
    // An address no channel and no other slot uses; waits (and discovers)
    // until there is one. The address is left pending.
    asio::awaitable<Result<Url>> load_address(std::uint32_t slot);
    asio::awaitable<Result<>> peer_discovery(std::uint32_t slot);
    asio::awaitable<void> set_slot(std::uint32_t slot, OutboundInfo info);
    asio::awaitable<void> notify_channel(Result<ChannelPtr> outcome);

    std::weak_ptr<P2p> p2p_;
    system::AsyncLocked<std::vector<system::StoppableTaskPtr>> connect_slots_;
    // Position = slot number. Taken before any channel's status record (the
    // report), never after one.
    system::AsyncLocked<std::vector<OutboundInfo>> slot_info_;
    system::SubscriberPtr<Result<ChannelPtr>> channel_subscriber_;
    // Nothing sets it: the subscriber above is told of nothing unless it is.
    system::AsyncLocked<bool> notify_{false};
};

}  // namespace korvel::net
