// Event sync between nodes in one process over loopback TCP:
//  - propagation in full meshes and lines of 3, 5 and 10 nodes: writes paced
//    apart and spread round-robin over the nodes; messages and bytes per
//    written event by type, write-to-commit latency at every committing
//    node, and the share of nodes that commit;
//  - idle leaf sync between two nodes that hold the same 10^4 events;
//  - resident memory of the process while a hostile peer floods the middle
//    node of a line of three with "inv" of random ids, and with events dated
//    ten years ahead. Each flood runs in a child process of its own, forked
//    before any thread exists, so that no other figure's memory is counted.
// A plain program printing tables: every figure needs a set-up and a settling
// of its own, which suits no per-iteration timing loop.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sync_bench_network.hpp"
#include "veyd/constants.hpp"

namespace sync_bench {
namespace {

using namespace std::chrono_literals;
using veyd2::Inv;
using veyd2::InvItem;

// Events written per propagation run.
constexpr std::size_t kEventsPerRun = 100;
// The next event is written once no message has arrived for this long, so
// that latency is propagation rather than queueing behind earlier events.
constexpr auto kStepQuiet = 25ms;
// No message for this long: the network has settled.
constexpr auto kQuiet = 300ms;
// A run that has not settled by then is reported as such.
constexpr auto kSettleBound = 30s;
// Events of history for the idle leaf sync.
constexpr std::size_t kHistory = 10'000;
// Leaf-sync interval of the idle run; its figures are scaled to the default interval.
constexpr auto kIdleInterval = 100ms;
// How long the idle traffic is counted.
constexpr auto kIdleWindow = 2s;
// Hostile messages sent per flood step, and the steps: the "inv" flood
// passes the inventory filter's capacity.
constexpr std::size_t kInvFloodStep = 25'000;
constexpr std::size_t kFutureFloodStep = 10'000;
constexpr int kFloodSteps = 3;
// Future-dated events are stamped this far ahead.
constexpr std::uint64_t kTenYearsMs = 10ull * 365 * 24 * 3600 * 1000;
// The writer, the middle node (which the hostile peer attacks) of the line.
constexpr std::size_t kWriter = 0;
constexpr std::size_t kMiddle = 1;

veyd2::ProtocolEventOptions no_leaf_sync() { return veyd2::ProtocolEventOptions{std::chrono::hours(1)}; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank; the samples are sorted.
Clock::duration percentile(const std::vector<Clock::duration>& sorted, double q) {
    if (sorted.empty()) return Clock::duration::zero();
    const auto rank = static_cast<std::size_t>(std::max(1.0, q * static_cast<double>(sorted.size()) + 0.999999));
    return sorted[std::min(rank, sorted.size()) - 1];
}

// ---- propagation ----------------------------------------------------------

enum class Topology { Mesh, Line };

struct PropagationFigures {
    Counts traffic;
    std::vector<Clock::duration> latencies;
    std::size_t committed = 0;
    std::size_t committed_by_others = 0;
    bool settled = false;
};

PropagationFigures propagate(std::size_t nodes, Topology topology) {
    Network net(no_leaf_sync());
    if (topology == Topology::Mesh) {
        net.mesh(nodes);
    } else {
        net.line(nodes);
    }
    struct Written {
        std::size_t writer;
        Clock::time_point at;
    };
    std::unordered_map<EventHash, Written, veyd2::EventHashHasher> written;
    const Counts before = net.traffic().snapshot();
    for (std::size_t i = 0; i < kEventsPerRun; ++i) {
        const std::size_t writer = i % nodes;
        const auto at = Clock::now();
        const Event event = net.run(veyd2::testing::write_event(net.node(writer), "a line of chat number " +
                                                                                      std::to_string(i)));
        written.emplace(event.hash(), Written{writer, at});
        (void)net.settle(kStepQuiet, kSettleBound);
    }
    PropagationFigures out;
    out.settled = net.settle(kQuiet, kSettleBound);
    out.traffic = net.traffic().snapshot() - before;
    for (const Commit& commit : net.commits()) {
        const auto it = written.find(commit.id);
        if (it == written.end()) continue;
        out.latencies.push_back(commit.at - it->second.at);
        ++out.committed;
        if (commit.node != it->second.writer) ++out.committed_by_others;
    }
    std::sort(out.latencies.begin(), out.latencies.end());
    return out;
}

void propagation_table() {
    fmt::print("## Propagation ({} events per run, writers round-robin, each written once the network has gone "
               "{} ms without a message; no leaf sync)\n\n",
               kEventsPerRun, std::chrono::milliseconds(kStepQuiet).count());
    fmt::print("Per written event: messages (bytes) received over all channels, by type.\n\n");
    fmt::print("| nodes | topology | event | inv | getdata | syncevent | bytes/event | commit p50 ms | "
               "commit p99 ms | nodes committing | non-writers committing |\n");
    fmt::print("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Topology topology : {Topology::Mesh, Topology::Line}) {
        for (const std::size_t nodes : {3u, 5u, 10u}) {
            const PropagationFigures f = propagate(nodes, topology);
            const double events = static_cast<double>(kEventsPerRun);
            fmt::print("| {} | {} |", nodes, topology == Topology::Mesh ? "mesh" : "line");
            for (std::size_t k = 0; k < kKinds; ++k) {
                fmt::print(" {:.1f} ({:.0f}) |", static_cast<double>(f.traffic.messages[k]) / events,
                           static_cast<double>(f.traffic.bytes[k]) / events);
            }
            fmt::print(" {:.0f} | {:.2f} | {:.2f} | {:.1f}% | {:.1f}%{} |\n",
                       static_cast<double>(f.traffic.total_bytes()) / events, ms(percentile(f.latencies, 0.5)),
                       ms(percentile(f.latencies, 0.99)),
                       100.0 * static_cast<double>(f.committed) / (events * static_cast<double>(nodes)),
                       100.0 * static_cast<double>(f.committed_by_others) /
                           (events * static_cast<double>(nodes - 1)),
                       f.settled ? "" : " (never settled)");
            std::fflush(stdout);
        }
    }
    fmt::print("\n");
}

// ---- idle leaf sync ---------------------------------------------------------

enum class Shape { UnderRoot, Chain };

// The same history on every node, straight into the graph: the events that
// clients write (each a child of the root), or one chain.
std::vector<Event> history(Shape shape) {
    std::vector<Event> events;
    EventHash parent = veyd2::testing::genesis_id();
    const std::uint64_t start = veyd2::get_current_time() - kHistory;
    for (std::size_t i = 0; i < kHistory; ++i) {
        Event event = veyd2::testing::chat_event("history line " + std::to_string(i), parent);
        event.timestamp = start + i;
        if (shape == Shape::Chain) parent = event.hash();
        events.push_back(std::move(event));
    }
    return events;
}

asio::awaitable<std::size_t> load_history(veyd2::ModelPtr model, const std::vector<Event>& events) {
    auto graph = co_await model->lock();
    for (const Event& event : events) graph->add(event);
    co_return graph->find_leaves().size();
}

void idle_table() {
    fmt::print("## Idle leaf sync: two nodes, the same {} events of history\n\n", kHistory);
    fmt::print("Measured at a {} ms interval over {} s and scaled to the default interval of {} s. "
               "Per direction of the one channel.\n\n",
               std::chrono::milliseconds(kIdleInterval).count(), std::chrono::seconds(kIdleWindow).count(),
               veyd2::LEAF_SYNC_INTERVAL.count());
    fmt::print("| history shape | leaves | graph events | syncevent bytes | other messages | "
               "bytes/s at default interval |\n");
    fmt::print("|---|---|---|---|---|---|\n");
    for (const Shape shape : {Shape::UnderRoot, Shape::Chain}) {
        Network net(veyd2::ProtocolEventOptions{kIdleInterval});
        const auto events = history(shape);
        net.add_node();
        net.add_node();
        std::size_t leaves = 0;
        for (std::size_t n = 0; n < 2; ++n) leaves = net.run(load_history(net.node(n).model, events));
        const std::size_t graph_size =
            net.run([](veyd2::ModelPtr model) -> asio::awaitable<std::size_t> {
                co_return (co_await model->lock())->graph().size();
            }(net.node(0).model));
        net.connect(0, 1);
        // Past the first round, whose timing depends on the connection.
        std::this_thread::sleep_for(3 * kIdleInterval);
        const Counts before = net.traffic().snapshot();
        const auto from = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const Counts d = net.traffic().snapshot() - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        const double syncs = static_cast<double>(d.messages[kSyncEvent]);
        const double per_sync = syncs > 0 ? static_cast<double>(d.bytes[kSyncEvent]) / syncs : 0;
        const double default_rate = per_sync / std::chrono::duration<double>(veyd2::LEAF_SYNC_INTERVAL).count();
        fmt::print("| {} | {} | {} | {:.0f} per message, {:.1f} messages/s per direction | {} | {:.0f} |\n",
                   shape == Shape::UnderRoot ? "children of the root (as clients write)" : "one chain", leaves,
                   graph_size, per_sync, syncs / 2 / seconds,
                   d.messages[kEvent] + d.messages[kInv] + d.messages[kGetData], default_rate);
        std::fflush(stdout);
    }
    fmt::print("\n");
}

// ---- hostile peer memory ----------------------------------------------------

struct Memory {
    long rss_kb = 0;
    long hwm_kb = 0;
    std::size_t heap_bytes = 0;
};

Memory memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) m.rss_kb = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:")) m.hwm_kb = std::stol(line.substr(6));
    }
    // Small blocks plus the large ones that malloc maps on their own.
    const struct mallinfo2 info = mallinfo2();
    m.heap_bytes = info.uordblks + info.hblkhd;
    return m;
}

enum class Flood { Inv, Future };

asio::awaitable<void> send_flood(ChannelPtr channel, Flood flood, std::size_t count, std::size_t first) {
    for (std::size_t i = first; i < first + count; ++i) {
        if (flood == Flood::Inv) {
            std::vector<InvItem> items(1, InvItem(korvel::system::random_u64(), veyd2::testing::random_event_id()));
            Inv inv(std::move(items));
            if (!co_await channel->send(std::move(inv))) co_return;
        } else {
            Event event = veyd2::testing::chat_event("future " + std::to_string(i));
            event.timestamp += kTenYearsMs;
            if (!co_await channel->send(std::move(event))) co_return;
        }
    }
}

asio::awaitable<std::vector<std::size_t>> held(Network& net) {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n < net.size(); ++n) {
        out.push_back(co_await veyd2::testing::table_size(net.node(n).unread));
        out.push_back((co_await net.node(n).model->lock())->graph().size());
    }
    co_return out;
}

// Time for an honest event from the writer to be committed at the middle node.
std::string honest_commit(Network& net, std::size_t step) {
    const auto at = Clock::now();
    const Event event = net.run(veyd2::testing::write_event(net.node(kWriter), "honest " + std::to_string(step)));
    const auto deadline = at + kSettleBound;
    while (Clock::now() < deadline) {
        if (const auto committed = net.commit_time(event.hash(), kMiddle)) {
            return fmt::format("{:.1f} ms", ms(*committed - at));
        }
        std::this_thread::sleep_for(1ms);
    }
    return "none";
}

void hostile_rows(Flood flood) {
    const std::size_t step = flood == Flood::Inv ? kInvFloodStep : kFutureFloodStep;
    const char* name = flood == Flood::Inv ? "inv, random ids" : "events +10 years";
    Network net(no_leaf_sync());
    net.line(3);
    const ChannelPtr hostile = net.add_raw_peer(kMiddle);
    const Memory start = memory();
    fmt::print("| {} | 0 | | {} | | {} | {:.1f} | | |\n", name, start.rss_kb / 1024, start.hwm_kb / 1024,
               static_cast<double>(start.heap_bytes) / (1 << 20));
    for (int s = 1; s <= kFloodSteps; ++s) {
        const auto from = Clock::now();
        net.run(send_flood(hostile, flood, step, static_cast<std::size_t>(s - 1) * step));
        const Memory sent = memory();
        const bool settled = net.settle(kQuiet, kSettleBound);
        const auto took = Clock::now() - from - kQuiet;
        const Memory after = memory();
        const auto h = net.run(held(net));
        fmt::print("| {} | {} | {:.1f} | {} | {}{} | {} | {:.1f} | {}/{}/{} table, {}/{}/{} graph | {} |\n", name,
                   static_cast<std::size_t>(s) * step, std::chrono::duration<double>(took).count(), sent.rss_kb / 1024,
                   after.rss_kb / 1024,
                   settled ? "" : " (never settled)", after.hwm_kb / 1024,
                   static_cast<double>(after.heap_bytes) / (1 << 20), h[0], h[2], h[4], h[1], h[3], h[5],
                   honest_commit(net, static_cast<std::size_t>(s)));
        std::fflush(stdout);
    }
}

// Forked before any thread exists in this process.
void in_child(Flood flood) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        hostile_rows(flood);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fmt::print("| flood run failed | | | | | | | | |\n");
}

void hostile_table() {
    fmt::print("## Hostile peer on the middle node of a line of three (one process each, Release)\n\n");
    fmt::print("VmRSS / VmHWM from /proc/self/status in MiB; heap = malloc's bytes in use (MiB). "
               "\"after send\" is when the last hostile message has been written, \"settled\" when the honest "
               "nodes have gone {} ms without a message; \"step s\" from the first message sent to settled. "
               "Table/graph: writer/middle/far end.\n\n",
               std::chrono::milliseconds(kQuiet).count());
    fmt::print("| flood | sent | step s | RSS after send | RSS settled | HWM | heap settled | held | honest commit at "
               "middle |\n");
    fmt::print("|---|---|---|---|---|---|---|---|---|\n");
    in_child(Flood::Inv);
    in_child(Flood::Future);
    fmt::print("\n");
}

}  // namespace
}  // namespace sync_bench

namespace {

void timed(void (*section)()) {
    const auto from = sync_bench::Clock::now();
    section();
    fmt::print("({:.1f} s)\n\n", std::chrono::duration<double>(sync_bench::Clock::now() - from).count());
}

}  // namespace

int main() {
    // First, while this process has no thread to lose in a fork.
    timed(sync_bench::hostile_table);
    timed(sync_bench::propagation_table);
    timed(sync_bench::idle_table);
    return 0;
}
