// The start-up bootstrap of the hosts store: every configured seed is dialled
// at once, put through the handshake and the seed query, and disconnected
// again. Lives only while the node's start awaits it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>

#include "korvel/error/error.hpp"
#include "korvel/net/session/session.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class SeedSyncSession;
using SeedSyncSessionPtr = std::shared_ptr<SeedSyncSession>;

class SeedSyncSession final : public Session {
public:
    static SeedSyncSessionPtr make(std::weak_ptr<P2p> p2p);

    // Returns when every seed has answered, failed or run out of
    // `seed_query_timeout_seconds`; always succeeds. Without seeds it only
    // offers the node's own `external_addr` to the hosts store.
    asio::awaitable<Result<>> start(system::ExecutorPtr executor);

    // Always {"key": 110}.
    asio::awaitable<nlohmann::json> get_info() override;
    P2pPtr p2p() const override { return p2p_.lock(); }
    std::uint32_t type_id() const override;

private:
    explicit SeedSyncSession(std::weak_ptr<P2p> p2p) : p2p_(std::move(p2p)) {}

    // One seed under its time-out, with its outcome line.
    asio::awaitable<void> attempt(std::size_t index, Url seed, system::ExecutorPtr executor);
    // Dial, register (handshake and seed query), disconnect. Fails only when
    // the dial fails; a failed registration is logged and still disconnects.
    asio::awaitable<Result<>> start_seed(std::size_t index, Url seed, system::ExecutorPtr executor);

    std::weak_ptr<P2p> p2p_;
};

}  // namespace korvel::net
