// The measurements of the IRC fan-out benchmark, each on a running server:
// throughput with CPU and context switches per delivery, system calls per
// delivery, latency at a fixed rate, and resident memory idle and per client.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients.hpp"
#include "servers.hpp"
#include "syscalls.hpp"

namespace irc_bench {

struct Plan {
    // How long the sender sends in each throughput run.
    std::chrono::milliseconds send_time{3000};
    // Lines per write of the throughput sender.
    std::uint64_t batch = 32;
    // Messages sent and not yet read by the slowest receiver, at most; keeps
    // every server's queue for a reading client far below its drop limit.
    std::uint64_t window = 256;
    // The fixed-rate run.
    int latency_rate = 200;
    int latency_receivers = 10;
    std::chrono::seconds latency_time{10};
    // Time a server is given to settle before its memory is read.
    std::chrono::milliseconds settle{1000};
};

// Registers and joins `n` clients from several threads at once: a server may take
// tens of milliseconds per registration, which is latency, not work. Each thread
// reads away what its earlier clients were sent meanwhile, so that no server
// holds it for them.
inline std::vector<std::unique_ptr<Conn>> members(Server& server, int n) {
    constexpr int kConnectThreads = 32;
    std::vector<std::string> nicks;
    for (int i = 0; i < n; ++i) nicks.push_back(server.next_nick());
    std::vector<std::vector<std::unique_ptr<Conn>>> shares(static_cast<std::size_t>(std::min(n, kConnectThreads)));
    std::vector<std::string> failures(shares.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < shares.size(); ++t) {
        threads.emplace_back([&, t] {
            try {
                for (std::size_t i = t; i < nicks.size(); i += shares.size()) {
                    shares[t].push_back(member(server.port(), nicks[i]));
                    for (auto& c : shares[t]) c->discard_pending();
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) {
        if (!f.empty()) die(f);
    }
    std::vector<std::unique_ptr<Conn>> conns;
    for (auto& share : shares) {
        for (auto& c : share) conns.push_back(std::move(c));
    }
    return conns;
}

struct Throughput {
    double per_second = 0;
    double cpu_us = 0;       // server CPU per delivery
    double switches = 0;     // server context switches per delivery
    std::size_t dropped = 0; // reading receivers the server closed or stalled
    double deliveries = 0;
};

// One sender writes `batch` lines per write as long as the slowest receiver is
// within the window, for the plan's send time; then every receiver reads all.
// `around` sees the start and the end of the measured stretch.
template <class Around>
Throughput throughput(Server& server, int receivers, const Plan& plan, Around&& around) {
    auto conns = members(server, receivers);
    auto sender = member(server.port(), server.next_nick());
    ReaderPool pool(conns, false);
    around(true);
    const Usage before = Usage::of(server.pid());
    const auto start = Clock::now();
    std::uint64_t seq = 0;
    std::string bytes;
    while (Clock::now() - start < plan.send_time && pool.dropped() == 0) {
        if (seq + plan.batch > pool.slowest() + plan.window) {
            std::this_thread::yield();
            continue;
        }
        bytes.clear();
        for (std::uint64_t k = 0; k < plan.batch; ++k) append_message(bytes, seq++);
        sender->send_raw(bytes);
    }
    const bool complete = pool.wait_all(seq, kWaitBound);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage used = Usage::of(server.pid()) - before;
    around(false);
    server.check_running();
    const double deliveries = static_cast<double>(seq) * receivers;
    Throughput t;
    t.deliveries = deliveries;
    t.per_second = deliveries / seconds;
    t.cpu_us = used.cpu_s * 1e6 / deliveries;
    t.switches = static_cast<double>(used.switches) / deliveries;
    t.dropped = pool.dropped();
    if (!complete && t.dropped == 0) t.dropped = 1;
    return t;
}

inline Throughput throughput(Server& server, int receivers, const Plan& plan) {
    return throughput(server, receivers, plan, [](bool) {});
}

// System calls per delivery over a throughput run; none without perf.
inline std::optional<double> syscalls_per_delivery(Server& server, int receivers, const Plan& plan) {
    auto counter = SyscallCounter::attach(server.pid(), server.dir());
    if (!counter) return std::nullopt;
    bool counted = true;
    const Throughput t = throughput(server, receivers, plan, [&](bool starting) {
        const bool done = starting ? counter->enable() : counter->disable();
        counted = counted && done;
    });
    const auto calls = counter->finish();
    if (!counted || !calls) return std::nullopt;
    return *calls / t.deliveries;
}

struct Latency {
    double p50_us = 0, p99_us = 0;
    std::size_t dropped = 0;
};

// One line per write at a fixed rate; the time from the write to its reading.
inline Latency latency(Server& server, const Plan& plan) {
    const std::uint64_t messages = static_cast<std::uint64_t>(plan.latency_rate) * plan.latency_time.count();
    auto conns = members(server, plan.latency_receivers);
    auto sender = member(server.port(), server.next_nick());
    auto pool = std::make_unique<ReaderPool>(conns, true);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / plan.latency_rate);
    auto next = Clock::now();
    std::string bytes;
    for (std::uint64_t seq = 0; seq < messages; ++seq) {
        std::this_thread::sleep_until(next);
        next += period;
        bytes.clear();
        append_message(bytes, seq);
        sender->send_raw(bytes);
    }
    const bool complete = pool->wait_all(messages, kWaitBound);
    Latency l;
    l.dropped = pool->dropped() + (complete ? 0 : 1);
    auto all = std::move(*pool).latencies();
    if (all.empty()) die("no message arrived in the latency run");
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return static_cast<double>(all[static_cast<std::size_t>(q * (all.size() - 1))]) / 1e3; };
    l.p50_us = at(0.50);
    l.p99_us = at(0.99);
    return l;
}

struct Memory {
    double idle_kib = 0;
    std::vector<double> per_client_kib;  // one per count asked for
};

// Reads what the clients were sent (join notices), lets the server settle, then its RSS.
inline double settled_rss(Server& server, std::vector<std::unique_ptr<Conn>>& conns, const Plan& plan) {
    if (!conns.empty()) {
        ReaderPool drain(conns, false);
        std::this_thread::sleep_for(plan.settle / 4);
    }
    std::this_thread::sleep_for(plan.settle);
    server.check_running();
    return rss_kib(server.pid());
}

// On a fresh server: RSS at rest, then per registered, joined, idle client at each count.
inline Memory memory(Server& server, const std::vector<int>& counts, const Plan& plan) {
    std::vector<std::unique_ptr<Conn>> conns;
    Memory m;
    m.idle_kib = settled_rss(server, conns, plan);
    for (int n : counts) {
        auto more = members(server, n - static_cast<int>(conns.size()));
        for (auto& c : more) conns.push_back(std::move(c));
        m.per_client_kib.push_back((settled_rss(server, conns, plan) - m.idle_kib) / n);
    }
    return m;
}

}  // namespace irc_bench
