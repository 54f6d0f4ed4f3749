// The session that accepts peers: one acceptor per URL of the `inbound`
// setting, one loop per listener that sets up each accepted channel in a task
// of its own, and per listener the channels connected through it, for the
// state report. A connection beyond the inbound limits is closed at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/session/inbound_admission.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class Acceptor;
using AcceptorPtr = std::shared_ptr<Acceptor>;
class InboundSession;
using InboundSessionPtr = std::shared_ptr<InboundSession>;

// One connected inbound channel, kept for the state report only.
struct InboundInfo {
    ChannelPtr channel;
};

class InboundSession final : public Session {
public:
    static InboundSessionPtr make(std::weak_ptr<P2p> p2p);

    // Sets up every listener in configuration order; the first that cannot be
    // set up ends the start with its error, and those before it keep running.
    // Called once, by the node's run.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor);
    // Stops every acceptor and every listener loop. Channels accepted earlier
    // stay connected and listed until they stop.
    asio::awaitable<void> stop();

    // {"connected": {peer URL: [{"accept_addr": listen URL}, channel report]}}
    asio::awaitable<nlohmann::json> get_info() override;
    P2pPtr p2p() const override { return p2p_.lock(); }
    std::uint32_t type_id() const override;

private:
    using ChannelResult = Result<ChannelPtr>;

    explicit InboundSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}
    InboundSessionPtr self();

    // The acceptor of listener `index`, already subscribed to before it
    // starts, so no accepted channel is published to nobody. Nothing when the
    // listener could not be set up.
    asio::awaitable<Result<system::Subscription<ChannelResult>>> start_accept_session(std::size_t index,
                                                                                     Url accept_url,
                                                                                     system::ExecutorPtr executor);
    // The tasks hold the session: it lives while a loop or a set-up runs.
    static asio::awaitable<Result<>> channel_sub_loop(InboundSessionPtr self, std::size_t index,
                                                      system::Subscription<ChannelResult> subscription,
                                                      system::ExecutorPtr executor);
    // Holds the channel's place until the channel stops.
    static asio::awaitable<void> setup_channel(InboundSessionPtr self, std::size_t index, ChannelPtr channel,
                                               InboundAdmission::Place place, system::ExecutorPtr executor);
    // The channel's place, or nothing (and a debug line) when the limits are
    // reached. `per_address` is false for a Tor listener, whose peers all
    // come from the local Tor daemon.
    std::optional<InboundAdmission::Place> admit(std::size_t index, const ChannelPtr& channel, bool per_address);
    // Lists the channel in map `index` until it stops; the entry goes only
    // while it still holds this channel.
    asio::awaitable<void> manage_channel_for_get_info(std::size_t index, ChannelPtr channel);

    std::weak_ptr<P2p> p2p_;
    // Lock order: `acceptors` before `accept_tasks` (stop); `start` takes
    // `accept_tasks` first, but start and stop never overlap.
    system::AsyncLocked<std::vector<AcceptorPtr>> acceptors_;
    system::AsyncLocked<std::vector<system::StoppableTaskPtr>> accept_tasks_;
    // Map i: the channels accepted through listener i, by peer URL. Taken
    // before any channel's status record (the report), never after one.
    system::AsyncLocked<std::vector<std::map<Url, InboundInfo>>> connected_;
    InboundAdmission admission_;
};

}  // namespace korvel::net
