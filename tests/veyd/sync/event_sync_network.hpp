// Several nodes in one process (see sync_node.hpp), joined by loopback
// channels that run the event sync protocol on both ends.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_sync_testing.hpp"
#include "korvel/system/timeout.hpp"

namespace veyd2::testing {

class EventSyncNetworkTest : public korvel::net::testing::NetTest {
protected:
    struct Edge {
        std::size_t a;
        std::size_t b;
        korvel::net::testing::Link link;
    };

    ~EventSyncNetworkTest() override {
        for (const auto& edge : edges_) stop_edge(edge);
        for (const auto& l : raw_links_) {
            run(l.local->stop());
            run(l.remote->stop());
        }
    }

    // A fresh node: genesis only, empty filters and table.
    std::size_t add_node() {
        nodes_.push_back(get(make_sync_node(korvel::net::testing::test_settings(),
                                            korvel::net::P2pOptions{table_.resolver(), channel_options_})));
        return nodes_.size() - 1;
    }

    std::vector<std::size_t> add_nodes(std::size_t count) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(add_node());
        return out;
    }

    // One channel between the two nodes, as the sessions would register it:
    // protocols built, channels started and stored, protocols started.
    // `a_options`, when given, are those of `a`'s end.
    void connect(std::size_t a, std::size_t b, korvel::net::testing::LinkOptions link_options = {},
                 std::optional<ProtocolEventOptions> a_options = std::nullopt) {
        auto l = link(link_options_between(nodes_[a], nodes_[b], std::move(link_options)));
        EXPECT_TRUE(run(join_sync_nodes(nodes_[a], nodes_[b], l, executor_, options_, a_options)).has_value());
        edges_.push_back(Edge{a, b, l});
    }

    // A peer of the node that the test plays (see join_raw_peer).
    korvel::net::testing::Link add_raw_peer(std::size_t n, RawPeerReads reads = RawPeerReads::Everything,
                                            korvel::net::testing::LinkOptions link_options = {}) {
        link_options.local_settings = nodes_[n].p2p->settings();
        link_options.local_channel = channel_options_;
        auto l = link(std::move(link_options));
        EXPECT_TRUE(run(join_raw_peer(nodes_[n], l, executor_, options_, reads)).has_value());
        raw_links_.push_back(l);
        return l;
    }

    void connect_line(const std::vector<std::size_t>& ids) {
        for (std::size_t i = 1; i < ids.size(); ++i) connect(ids[i - 1], ids[i]);
    }
    void connect_mesh(const std::vector<std::size_t>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (std::size_t j = i + 1; j < ids.size(); ++j) connect(ids[i], ids[j]);
        }
    }

    // Stops every channel of the node, on both ends, and drops them from the
    // nodes' maps, as a node that goes away.
    void disconnect(std::size_t n) {
        std::erase_if(edges_, [&](const Edge& edge) {
            if (edge.a != n && edge.b != n) return false;
            stop_edge(edge);
            return true;
        });
    }

    Event write(std::size_t n, std::string text) { return get(write_event(nodes_[n], std::move(text))); }

    // The next event that entered the node's graph.
    Event wait_commit(std::size_t n) { return get(nodes_[n].queue->receive()).value(); }
    // True when an event entered the graph that the test has not taken yet.
    bool has_commit(std::size_t n) {
        return get(korvel::system::timeout(nodes_[n].queue->receive(), std::chrono::seconds(0))).has_value();
    }

    std::optional<Event> unconfirmed(std::size_t n, const EventHash& id) {
        return run(find_unconfirmed(nodes_[n].unread, id));
    }
    std::size_t unconfirmed_count(std::size_t n) { return run(table_size(nodes_[n].unread)); }
    bool in_graph(std::size_t n, const EventHash& id) { return run(graph_contains(nodes_[n].model, id)); }
    bool holds(std::size_t n, const EventHash& id) { return in_graph(n, id) || unconfirmed(n, id).has_value(); }
    EventHash root(std::size_t n) { return run(graph_root(nodes_[n].model)); }

    // Waits for a state of the shared objects that no notification announces,
    // checking it again after every short pause; fails after the hang bound.
    void wait_until(const std::function<bool()>& done, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + veyd_test::kHangBound;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never reached: " << what;
            run(pause());
        }
    }

    std::vector<SyncNode> nodes_;
    ProtocolEventOptions options_{std::chrono::hours(1)};
    korvel::net::ChannelOptions channel_options_;

private:
    void stop_edge(const Edge& edge) {
        run(edge.link.local->stop());
        run(edge.link.remote->stop());
        run(nodes_[edge.a].p2p->remove(edge.link.local));
        run(nodes_[edge.b].p2p->remove(edge.link.remote));
    }

    static asio::awaitable<void> pause() {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
    static asio::awaitable<std::optional<Event>> find_unconfirmed(UnreadEventsPtr unread, EventHash id) {
        auto table = co_await unread->lock();
        const Event* held = table->find(id);
        co_return held ? std::optional<Event>(*held) : std::nullopt;
    }
    static asio::awaitable<bool> graph_contains(ModelPtr model, EventHash id) {
        co_return (co_await model->lock())->contains(id);
    }

    std::vector<Edge> edges_;
    std::vector<korvel::net::testing::Link> raw_links_;
};

}  // namespace veyd2::testing
