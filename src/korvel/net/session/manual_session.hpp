// The session that keeps the configured `peers` connected: one task per peer
// dials it, registers the channel, waits until the channel stops and dials
// again after a pause, until `manual_attempt_limit` passes (when not 0) have
// been made. A peer is never given up without a log line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/stoppable_task.hpp"
#include "korvel/system/subscriber.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class ManualSession;
using ManualSessionPtr = std::shared_ptr<ManualSession>;

class ManualSession final : public Session {
public:
    static ManualSessionPtr make(std::weak_ptr<P2p> p2p);

    // Starts the connect loop of one configured peer.
    asio::awaitable<void> connect(Url url, system::ExecutorPtr executor);
    // Stops every peer loop; channels already made stay open.
    asio::awaitable<void> stop();

    // Always {"key": 110}.
    asio::awaitable<nlohmann::json> get_info() override;
    P2pPtr p2p() const override { return p2p_.lock(); }
    std::uint32_t type_id() const override;

private:
    explicit ManualSession(std::weak_ptr<P2p> p2p);
    ManualSessionPtr self();

    // The peer's loop; the task holds the session.
    static asio::awaitable<Result<>> channel_connect_loop(ManualSessionPtr self, Url url,
                                                          system::ExecutorPtr executor);
    asio::awaitable<void> notify_channel(Result<ChannelPtr> outcome);

    std::weak_ptr<P2p> p2p_;
    system::AsyncLocked<std::vector<system::StoppableTaskPtr>> connect_slots_;
    system::SubscriberPtr<Result<ChannelPtr>> channel_subscriber_;
    // Nothing sets it: the subscriber above is told of nothing unless it is.
    system::AsyncLocked<bool> notify_{false};
};

}  // namespace korvel::net
