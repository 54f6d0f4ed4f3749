// Nodes on loopback for the session tests: settings with short timings, a
// node whose run task the test can end, and waits on the nodes' reports.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/session/inbound_session.hpp"
#include "korvel/net/session/manual_session.hpp"
#include "korvel/net/session/outbound_session.hpp"
#include "korvel/net/settings.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/task_handle.hpp"
#include "korvel/url/url.hpp"
#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;

// Only a broken build waits this long for a condition.
inline constexpr auto kConditionBound = std::chrono::seconds(45);
// How often a wait looks at the reports again.
inline constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A loopback port that was free a moment ago: bound with port 0, read, released.
// Nodes must announce their listen address before they listen, so the port
// has to be known in advance.
inline std::uint16_t free_port() {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

inline Url loopback(std::uint16_t port) { return *Url::parse("tcp://127.0.0.1:" + std::to_string(port)); }

// A node for loopback: localnet (the filters would drop 127.0.0.1), plain TCP,
// and timings of about a second.
inline Settings quick_settings(std::string node_id) {
    Settings settings;
    settings.node_id = std::move(node_id);
    settings.app_version = "0.4.0";
    settings.outbound_transports = {TransportName::tcp()};
    settings.localnet = true;
    settings.seed_query_timeout_seconds = 5;
    settings.connect_timeout_seconds = 1;
    settings.channel_handshake_seconds = 3;
    settings.channel_heartbeat_seconds = 10;
    settings.outbound_retry_seconds = 1;
    return settings;
}

// A listening node: `inbound` and `external_addr` are both its own address.
inline Settings listening_settings(std::string node_id, const Url& address) {
    auto settings = quick_settings(std::move(node_id));
    settings.inbound = {address};
    settings.external_addr = {address};
    return settings;
}

// The log lines a capture took, by level, target and text.
inline std::size_t count(const veyd_test::LogCapture& capture, log::Level level, std::string_view target,
                         std::string_view message) {
    std::size_t n = 0;
    for (const auto& r : capture.records()) {
        n += (r.level == level && r.target == target && r.message == message) ? 1 : 0;
    }
    return n;
}

inline bool logged(const veyd_test::LogCapture& capture, log::Level level, std::string_view target,
                   std::string_view message) {
    return count(capture, level, target, message) != 0;
}

// The messages of one target, in order.
inline std::vector<std::string> messages(const veyd_test::LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
        if (r.target == target) {
            out.push_back(r.message);
        }
    }
    return out;
}

// Returns true once `condition` holds, false when it does not within the bound.
// A template: a conversion to std::function at a coroutine's call is a
// temporary that g++ 12 destroys twice.
template <class Condition>
asio::awaitable<bool> eventually(Condition condition) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + kConditionBound;
    for (;;) {
        const bool holds = co_await condition();
        if (holds) {
            co_return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            co_return false;
        }
        timer.expires_after(kPollInterval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Whether something accepts a connection on the loopback port now; the probe
// closes at once.
inline asio::awaitable<bool> accepts(std::uint16_t port) {
    asio::ip::tcp::socket probe(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    co_await probe.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                 asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Returns once something accepts connections on the port.
inline asio::awaitable<bool> listening(std::uint16_t port) {
    co_return co_await eventually([port]() { return accepts(port); });
}

// A node that has run its start and whose run task goes on until `shutdown`.
class TestNode {
public:
    // `known_hosts` are in the hosts store before the sessions start.
    static asio::awaitable<std::shared_ptr<TestNode>> launch(Settings settings, system::ExecutorPtr executor,
                                                             std::vector<Url> known_hosts = {}) {
        auto node = std::shared_ptr<TestNode>(new TestNode());
        node->p2p = co_await P2p::make(std::move(settings));
        co_await node->p2p->hosts()->store(std::move(known_hosts));
        (void)co_await node->p2p->start(executor);
        node->run_task_ = system::TaskHandle::spawn(executor->get_executor(),
                                                    run(node->p2p, executor, node->run_result_));
        co_return node;
    }

    // Stops the sessions, waits for the run task, then stops every channel,
    // as a process that goes away would. The sessions are stopped directly
    // too, for a run that had ended early. Doing it again does nothing more.
    asio::awaitable<void> shutdown() {
        co_await p2p->stop();
        co_await run_task_->wait();
        const auto manual = co_await p2p->session_manual();
        co_await manual->stop();
        const auto inbound = co_await p2p->session_inbound();
        co_await inbound->stop();
        const auto outbound = co_await p2p->session_outbound();
        co_await outbound->stop();
        std::vector<ChannelPtr> channels;
        {
            const auto map = co_await p2p->channels().lock();
            for (const auto& [url, channel] : *map) {
                channels.push_back(channel);
            }
        }
        for (const auto& channel : channels) {
            co_await channel->stop();
        }
    }

    // The run task's outcome, once it has ended.
    const std::optional<Result<>>& run_result() const { return *run_result_; }
    asio::awaitable<void> wait_run() { co_await run_task_->wait(); }

    asio::awaitable<nlohmann::json> info() { co_return co_await p2p->get_info(); }

    P2pPtr p2p;

private:
    TestNode() = default;
    static asio::awaitable<void> run(P2pPtr p2p, system::ExecutorPtr executor,
                                     std::shared_ptr<std::optional<Result<>>> out) {
        *out = co_await p2p->run(std::move(executor));
    }

    std::optional<system::TaskHandle> run_task_;
    std::shared_ptr<std::optional<Result<>>> run_result_ = std::make_shared<std::optional<Result<>>>();
};

// The executor fixture, for results without a default value too. Every node
// it launches is shut down at the end of the test, and every channel stopped,
// so that no task is left waiting when the executor goes.
class SessionTest : public veyd_test::ExecutorTest {
protected:
    template <class T>
    T run(asio::awaitable<T> op) {
        if constexpr (std::is_void_v<T>) {
            ExecutorTest::run(std::move(op));
        } else {
            auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
                co_return co_await std::move(inner);
            };
            return std::move(*ExecutorTest::run(wrapped(std::move(op))));
        }
    }

    // `known_hosts` are in the hosts store before the sessions start.
    std::shared_ptr<TestNode> launch(Settings settings, std::vector<Url> known_hosts = {}) {
        auto node = run(TestNode::launch(std::move(settings), executor_, std::move(known_hosts)));
        launched_.push_back(node);
        return node;
    }

    // A node that is made but neither started nor run.
    P2pPtr make_node(Settings settings) {
        auto node = run(P2p::make(std::move(settings)));
        made_.push_back(node);
        return node;
    }

    // A channel the test made itself, to be stopped at the end.
    void track(ChannelPtr channel) { channels_.push_back(std::move(channel)); }

    void TearDown() override {
        for (const auto& node : launched_) {
            run(node->shutdown());
            made_.push_back(node->p2p);
        }
        for (const auto& node : made_) {
            run(stop_channels(node));
        }
        for (const auto& channel : channels_) {
            run(channel->stop());
        }
        for (const auto& node : made_) {
            EXPECT_TRUE(run(eventually([&]() -> asio::awaitable<bool> {
                const auto map = co_await node->channels().lock();
                co_return map->empty();
            })));
        }
    }

private:
    static asio::awaitable<void> stop_channels(P2pPtr node) {
        std::vector<ChannelPtr> channels;
        {
            const auto map = co_await node->channels().lock();
            for (const auto& [url, channel] : *map) {
                channels.push_back(channel);
            }
        }
        for (const auto& channel : channels) {
            co_await channel->stop();
        }
    }

    std::vector<std::shared_ptr<TestNode>> launched_;
    std::vector<P2pPtr> made_;
    std::vector<ChannelPtr> channels_;
};

// The addresses of a node's outbound slots that report a connection the node
// holds in its channel map.
inline asio::awaitable<std::vector<std::string>> connected_slots(const P2pPtr& p2p) {
    const auto info = co_await p2p->get_info();
    std::vector<std::string> out;
    for (const auto& slot : info["session_outbound"]["slots"]) {
        if (slot["state"] != "connected") {
            continue;
        }
        auto addr = slot["addr"].get<std::string>();
        const auto url = *Url::parse(addr);
        const bool held = co_await p2p->exists(url);
        if (held) {
            out.push_back(std::move(addr));
        }
    }
    co_return out;
}

inline asio::awaitable<bool> hosts_contain(const P2pPtr& p2p, const Url& url) {
    const auto hosts = co_await p2p->hosts()->load_all();
    co_return std::find(hosts.begin(), hosts.end(), url) != hosts.end();
}

}  // namespace korvel::net::testing
