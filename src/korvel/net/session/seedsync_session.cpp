#include "korvel/net/session/seedsync_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/net/channel/channel.hpp"
#include "korvel/net/connector.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_base.hpp"
#include "korvel/system/timeout.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::seedsync_session";

}  // namespace

SeedSyncSessionPtr SeedSyncSession::make(std::weak_ptr<P2p> p2p) {
    return SeedSyncSessionPtr(new SeedSyncSession(std::move(p2p)));
}

std::uint32_t SeedSyncSession::type_id() const { return SESSION_KIND_SEED; }

asio::awaitable<nlohmann::json> SeedSyncSession::get_info() { co_return nlohmann::json{{"key", 110}}; }

asio::awaitable<Result<>> SeedSyncSession::start(system::ExecutorPtr executor) {
    KLOG_DEBUG(kTarget, "SeedSyncSession::start() [START]");
    const auto node = p2p();
    if (!node) {
        co_return Result<>{};
    }
    const auto settings = node->settings();
    if (settings->seeds.empty()) {
        KLOG_WARN(kTarget, "Skipping seed sync process since no seeds are configured.");
        if (!settings->external_addr.empty()) {
            co_await node->hosts()->store(settings->external_addr);
        }
        co_return Result<>{};
    }

    // The attempts run together inside this one operation, on its strand.
    const auto strand = co_await asio::this_coro::executor;
    using Attempt = decltype(asio::co_spawn(strand, attempt(0, settings->seeds.front(), executor), asio::deferred));
    std::vector<Attempt> attempts;
    for (std::size_t index = 0; index < settings->seeds.size(); ++index) {
        attempts.push_back(asio::co_spawn(strand, attempt(index, settings->seeds[index], executor), asio::deferred));
    }
    co_await asio::experimental::make_parallel_group(std::move(attempts))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

    const bool empty = co_await node->hosts()->is_empty();
    if (empty) {
        KLOG_WARN(kTarget, "Hosts pool still empty after seeding");
    }
    KLOG_DEBUG(kTarget, "SeedSyncSession::start() [END]");
    co_return Result<>{};
}

asio::awaitable<void> SeedSyncSession::attempt(std::size_t index, Url seed, system::ExecutorPtr executor) {
    const auto settings = node_settings();
    if (!settings) {
        co_return;
    }
    // Started first, the seed query wins a tie with the timer.
    const std::chrono::seconds limit(settings->seed_query_timeout_seconds);
    auto outcome = co_await system::timeout(start_seed(index, std::move(seed), std::move(executor)), limit);
    if (!outcome) {
        KLOG_ERROR(kTarget, "Seed #{} timed out", index);
    } else if (*outcome) {
        KLOG_INFO(kTarget, "Seed #{} connected successfully", index);
    } else {
        KLOG_WARN(kTarget, "Seed #{} failed for reason {}", index, outcome->error().display());
    }
}

asio::awaitable<Result<>> SeedSyncSession::start_seed(std::size_t index, Url seed, system::ExecutorPtr executor) {
    KLOG_DEBUG(kTarget, "SeedSyncSession::start_seed(i={}) [START]", index);
    const auto settings = node_settings();
    if (!settings) {
        co_return fail(ErrorTag::NetworkServiceStopped);
    }
    Connector connector(settings, weak_from_this());
    auto channel = co_await connector.connect(seed);
    if (!channel) {
        KLOG_WARN(kTarget, "Failure contacting seed #{} [{}]: {}", index, seed.str(), channel.error().display());
        co_return fail(channel.error());
    }
    KLOG_INFO(kTarget, "Connected seed #{} [{}]", index, seed.str());
    auto registered = co_await register_channel(*channel, executor);
    if (!registered) {
        KLOG_WARN(kTarget, "Failure during seed sync session #{} [{}]: {}", index, seed.str(),
                  registered.error().display());
    }
    KLOG_INFO(kTarget, "Disconnecting from seed #{} [{}]", index, seed.str());
    co_await (*channel)->stop();
    KLOG_DEBUG(kTarget, "SeedSyncSession::start_seed(i={}) [END]", index);
    co_return Result<>{};
}

}  // namespace korvel::net
