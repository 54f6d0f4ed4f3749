// The measured network of sync_bench: nodes wired as the tests wire them
// (tests/veyd/sync/sync_node.hpp), every channel end counting what it receives of
// the four event sync messages, and every node logging when each event
// entered its graph.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/net/channel/packet.hpp"
#include "korvel/serial/serial.hpp"
#include "korvel/system/executor.hpp"
#include "support/async_run.hpp"
#include "support/table_resolver.hpp"
#include "veyd/sync/sync_node.hpp"

namespace sync_bench {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using korvel::net::ChannelPtr;
using veyd2::Event;
using veyd2::EventHash;
using veyd2::testing::SyncNode;

// The values index the counter arrays and kKindNames, so the names must stay in the same order.
// kKinds comes last, which makes it the number of kinds and the length of those arrays.
enum Kind : std::size_t { kEvent, kInv, kGetData, kSyncEvent, kKinds };
inline constexpr std::array<std::string_view, kKinds> kKindNames{"event", "inv", "getdata", "syncevent"};

// The bytes one packet takes on the wire: magic, command and payload with
// their VarInt lengths.
inline std::size_t wire_size(std::string_view command, std::size_t payload) {
    // Takes only sizes, so nothing has to be framed to learn them. With one-byte VarInts, a 3-byte
    // command and a 37-byte payload come to the magic plus 1 + 3 + 1 + 37 = 42 bytes.
    return korvel::net::kPacketMagic.size() + korvel_serial::varint_form(command.size()).size + command.size() +
           korvel_serial::varint_form(payload).size + payload;
}

struct Counts {
    std::array<std::uint64_t, kKinds> messages{};
    std::array<std::uint64_t, kKinds> bytes{};

    // The later snapshot goes on the left: the fields are unsigned, so swapped operands wrap to
    // huge numbers. Snapshots of 100 and then 120 messages give 20 for the phase between them.
    Counts operator-(const Counts& earlier) const {
        Counts d;
        for (std::size_t k = 0; k < kKinds; ++k) {
            d.messages[k] = messages[k] - earlier.messages[k];
            d.bytes[k] = bytes[k] - earlier.bytes[k];
        }
        return d;
    }
    std::uint64_t total_bytes() const {
        std::uint64_t sum = 0;
        for (auto b : bytes) sum += b;
        return sum;
    }
};

// Everything received on every counted channel end; also when the last of it came.
class Traffic {
public:
    // Called concurrently from the strands of different channels, hence atomics. Relaxed order
    // keeps every increment but does not tie the three updates together, so a reader may see a
    // message counted before its bytes.
    void add(Kind kind, std::size_t bytes) {
        messages_[kind].fetch_add(1, std::memory_order_relaxed);
        bytes_[kind].fetch_add(bytes, std::memory_order_relaxed);
        last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    // The counters are loaded one by one, so a snapshot taken while messages arrive can mix
    // moments. Taking it after settle() has returned true avoids most of that.
    Counts snapshot() const {
        Counts c;
        for (std::size_t k = 0; k < kKinds; ++k) {
            c.messages[k] = messages_[k].load(std::memory_order_relaxed);
            c.bytes[k] = bytes_[k].load(std::memory_order_relaxed);
        }
        return c;
    }
    Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }

private:
    std::array<std::atomic<std::uint64_t>, kKinds> messages_{};
    std::array<std::atomic<std::uint64_t>, kKinds> bytes_{};
    // Starts at the construction time and not at zero, so that settle() measures its quiet period
    // from there when no message has come yet.
    std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
};

// Events stamped further ahead than this are not logged.
inline constexpr std::uint64_t kFutureSlackMs = 24ull * 3600 * 1000;

struct Commit {
    EventHash id;
    std::size_t node;
    Clock::time_point at;
};

// Written by the recording coroutines on executor threads and read from the caller's thread, so
// each access takes the mutex.
class CommitLog {
public:
    void add(Commit commit) {
        std::lock_guard lock(mutex_);
        commits_.push_back(commit);
    }
    // Returns a copy, so the caller can walk it without the lock while nodes keep adding.
    std::vector<Commit> commits() const {
        std::lock_guard lock(mutex_);
        return commits_;
    }
    // Scans from the oldest entry and returns the first match. Empty means that the node has not
    // logged the event, either because it has not arrived or because record_commits skipped it as
    // dated too far ahead. The scan holds the mutex, so frequent calls on a long log delay add().
    std::optional<Clock::time_point> find(const EventHash& id, std::size_t node) const {
        std::lock_guard lock(mutex_);
        for (const Commit& c : commits_) {
            if (c.id == id && c.node == node) return c.at;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Commit> commits_;
};

// Takes the subscription and the traffic pointer by value: the coroutine runs detached, so its own
// frame must keep both alive.
template <class M>
asio::awaitable<void> count_loop(korvel::net::MessageSubscription<M> subscription, std::shared_ptr<Traffic> traffic,
                                 Kind kind) {
    for (;;) {
        auto got = co_await subscription.receive();
        if (!got) co_return;  // the channel stopped
        // The subscription delivers a decoded message, so it is serialized again to learn its
        // payload size.
        traffic->add(kind, wire_size(M::name(), korvel_serial::serialize(**got).size()));
    }
}

// Subscribed before returning, so that nothing received afterwards is missed.
template <class M>
asio::awaitable<void> start_counting(ChannelPtr channel, std::shared_ptr<Traffic> traffic, Kind kind,
                                     asio::any_io_executor strand) {
    auto subscription = co_await channel->subscribe_msg<M>();
    if (!subscription) throw std::runtime_error("cannot count " + std::string(M::name()));
    asio::co_spawn(strand, count_loop<M>(std::move(*subscription), std::move(traffic), kind), asio::detached);
}

// Ends at the sentinel event, which no node ever writes.
inline asio::awaitable<void> record_commits(veyd2::EventsQueuePtr queue, std::size_t node,
                                            std::shared_ptr<CommitLog> log, EventHash sentinel) {
    for (;;) {
        auto got = co_await queue->receive();
        // Read before anything else is done with the event, so that hashing and the log's mutex do
        // not add to the recorded time.
        const auto at = Clock::now();
        if (!got) co_return;
        const EventHash id = got->hash();
        if (id == sentinel) co_return;
        // Only a hostile peer dates events ahead; logging its flood would
        // count the log's own growth as the flood's memory.
        if (got->timestamp > veyd2::get_current_time() + kFutureSlackMs) continue;
        log->add(Commit{id, node, at});
    }
}

// Owns the executor, the nodes and the links between them. Callers stay outside the executor: each
// set-up step goes through run(), which waits for the result, while counting and commit recording
// go on in detached coroutines. Those feed traffic_ and commits_, which the accessors read.
class Network {
public:
    explicit Network(veyd2::ProtocolEventOptions options, korvel::net::ChannelOptions channel = {})
        : executor_(korvel::system::Executor::make()), options_(options), channel_options_(channel) {
        executor_->start();
    }

    ~Network() {
        // Ends each record_commits loop, which returns when it takes the sentinel from its node's
        // queue. This needs the executor still running.
        for (const auto& node : nodes_) (void)node.queue->dispatch(sentinel_);
        for (const auto& edge : edges_) {
            run(edge.link.local->stop());
            run(edge.link.remote->stop());
            run(nodes_[edge.a].p2p->remove(edge.link.local));
            run(nodes_[edge.b].p2p->remove(edge.link.remote));
        }
        for (const auto& raw : raw_links_) {
            run(raw.link.local->stop());
            run(raw.link.remote->stop());
            // Only the local end was joined to a node; the remote end belongs to the caller, so
            // there is no second removal as there is for an edge.
            run(nodes_[raw.node].p2p->remove(raw.link.local));
        }
        // Comes last because each run() above needs the executor to finish its coroutine.
        executor_->stop();
    }

    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    template <class T>
    T run(asio::awaitable<T> op) {
        return veyd_test::run_async(executor_->get_executor(), std::move(op));
    }

    // A fresh node whose commits go to the log from now on.
    std::size_t add_node() {
        // Growing the vector can move the nodes, so a reference from node() must not be kept
        // across this call.
        nodes_.push_back(run(veyd2::testing::make_sync_node(
            korvel::net::testing::test_settings(), korvel::net::P2pOptions{resolver_.resolver(), channel_options_})));
        const std::size_t n = nodes_.size() - 1;
        // The recorder gets the queue pointer, the index and the log by value, not a reference
        // into nodes_, so later additions cannot leave it dangling.
        asio::co_spawn(executor_->new_strand(), record_commits(nodes_[n].queue, n, commits_, sentinel_.hash()),
                       asio::detached);
        return n;
    }

    void connect(std::size_t a, std::size_t b) {
        auto link = run(korvel::net::testing::make_link(veyd2::testing::link_options_between(nodes_[a], nodes_[b])));
        if (!run(veyd2::testing::join_sync_nodes(nodes_[a], nodes_[b], link, executor_, options_))) {
            throw std::runtime_error("cannot join two nodes");
        }
        // Counting starts once the join has succeeded, so traffic received before that is left
        // out. With both ends counted, a message between a and b is counted once, at the end that
        // receives it.
        count(link.local);
        count(link.remote);
        edges_.push_back(Edge{a, b, link});
    }

    // Links are made by index from 0, so this expects an empty network. Each pair is joined once:
    // mesh(4) makes 3 + 2 + 1 = 6 links.
    void mesh(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) add_node();
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) connect(i, j);
        }
    }
    // Also expects an empty network. line(4) joins 0-1, 1-2 and 2-3, so an event from node 0 needs
    // three hops to reach node 3.
    void line(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) add_node();
        for (std::size_t i = 1; i < count; ++i) connect(i - 1, i);
    }

    // A peer of node n that the caller plays through the returned channel;
    // what the node sends it is counted and dropped.
    ChannelPtr add_raw_peer(std::size_t n) {
        korvel::net::testing::LinkOptions options;
        options.local_settings = nodes_[n].p2p->settings();
        options.local_channel = channel_options_;
        auto link = run(korvel::net::testing::make_link(std::move(options)));
        if (!run(veyd2::testing::join_raw_peer(nodes_[n], link, executor_, options_))) {
            throw std::runtime_error("cannot join the raw peer");
        }
        // Only the peer's end is counted, so what the caller sends to the node does not show up in
        // the traffic.
        count(link.remote);
        raw_links_.push_back(RawLink{n, link});
        return link.remote;
    }

    // Waits until no counted message has arrived for `quiet`; false when
    // that took longer than `bound`.
    bool settle(Clock::duration quiet, Clock::duration bound) const {
        const auto deadline = Clock::now() + bound;
        // Any counted message restarts the quiet period. With quiet at 500 ms the check repeats
        // every 50 ms, so the result can come up to about one such step late. A network already
        // quiet for long enough returns true without looking at the deadline.
        while (Clock::now() - traffic_->last() < quiet) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(quiet / 10);
        }
        return true;
    }

    SyncNode& node(std::size_t n) { return nodes_[n]; }
    std::size_t size() const { return nodes_.size(); }
    const Traffic& traffic() const { return *traffic_; }
    std::vector<Commit> commits() const { return commits_->commits(); }
    std::optional<Clock::time_point> commit_time(const EventHash& id, std::size_t node) const {
        return commits_->find(id, node);
    }

private:
    struct Edge {
        std::size_t a;
        std::size_t b;
        korvel::net::testing::Link link;
    };
    struct RawLink {
        std::size_t node;
        korvel::net::testing::Link link;
    };

    void count(const ChannelPtr& channel) {
        // The four loops of one channel share a strand and never run at the same time; loops of
        // different channels can.
        const auto strand = executor_->new_strand();
        run(start_counting<veyd2::Event>(channel, traffic_, kEvent, strand));
        run(start_counting<veyd2::Inv>(channel, traffic_, kInv, strand));
        run(start_counting<veyd2::GetData>(channel, traffic_, kGetData, strand));
        run(start_counting<veyd2::SyncEvent>(channel, traffic_, kSyncEvent, strand));
    }

    // Members are destroyed in reverse order, so the links and nodes go before the resolver and
    // the executor declared above them.
    korvel::system::ExecutorPtr executor_;
    veyd2::ProtocolEventOptions options_;
    korvel::net::ChannelOptions channel_options_;
    veyd_test::TableResolver resolver_{{}};
    std::vector<SyncNode> nodes_;
    std::vector<Edge> edges_;
    std::vector<RawLink> raw_links_;
    std::shared_ptr<Traffic> traffic_ = std::make_shared<Traffic>();
    std::shared_ptr<CommitLog> commits_ = std::make_shared<CommitLog>();
    // A default event: no node writes one.
    Event sentinel_;
};

}  // namespace sync_bench
