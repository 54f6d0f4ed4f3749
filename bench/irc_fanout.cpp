// Channel fan-out of the real veyd daemon against ngircd, both started fresh on
// loopback with the same clients, interleaved (veyd, ngircd, veyd, ngircd, ...):
//   - deliveries per second from one sender writing many lines per write to 1,
//     10, 100 and 1,000 receivers, with the server's CPU (utime + stime from
//     /proc) and context switches per delivery, and receivers dropped;
//   - p50/p99 latency from write to receipt at 200 msg/s to 10 receivers;
//   - resident memory at rest and per registered, joined, idle client;
//   - in a separate run, system calls per delivery (perf stat, when present).
// Prints a markdown table: min / median / max per server and the ratio of medians.
//
//   irc_fanout [--quick] [--reps N] [--counts 1,10,100,1000] [--send-ms MS]
//              [--batch LINES] [--window MESSAGES] [--veyd PATH] [--ngircd PATH] [--keep]
// veyd defaults to the binary beside this program; --keep leaves the scratch
// folder (configurations, logs) in /tmp.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "irc_bench/runs.hpp"
#include "irc_bench/table.hpp"

namespace {

using namespace irc_bench;

struct Options {
    Binaries binaries;
    Plan plan;
    int reps = 3;
    std::vector<int> counts{1, 10, 100, 1000};
    std::vector<int> memory_counts{100, 1000};
    bool keep = false;
};

std::vector<int> parse_counts(const std::string& text) {
    std::vector<int> counts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) counts.push_back(std::stoi(part));
    if (counts.empty()) die("--counts needs numbers");
    return counts;
}

Options parse(int argc, char** argv) {
    Options o;
    o.binaries.veyd = (std::filesystem::path(argv[0]).parent_path() / "veyd").string();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--quick") {
            o.reps = 1;
            o.plan.send_time = std::chrono::milliseconds(300);
            o.plan.latency_time = std::chrono::seconds(1);
            o.plan.settle = std::chrono::milliseconds(300);
        } else if (flag == "--reps") {
            o.reps = std::stoi(value());
        } else if (flag == "--counts") {
            o.counts = parse_counts(value());
        } else if (flag == "--send-ms") {
            o.plan.send_time = std::chrono::milliseconds(std::stoi(value()));
        } else if (flag == "--batch") {
            o.plan.batch = std::stoull(value());
        } else if (flag == "--window") {
            o.plan.window = std::stoull(value());
        } else if (flag == "--veyd") {
            o.binaries.veyd = value();
        } else if (flag == "--ngircd") {
            o.binaries.ngircd = value();
        } else if (flag == "--keep") {
            o.keep = true;
        } else {
            die("unknown option " + flag);
        }
    }
    return o;
}

std::string receivers(int n) { return std::to_string(n) + (n == 1 ? " receiver" : " receivers"); }

std::vector<double>& side(Row& row, Kind kind) { return kind == Kind::Veyd ? row.veyd : row.ngircd; }

// One repetition on one fresh server: memory first (on a clean heap), then throughput and latency.
void repetition(Kind kind, const Options& o, const std::filesystem::path& scratch, Table& table) {
    Server server(kind, o.binaries, scratch);
    std::fprintf(stderr, "%s: pid %d, port %u\n", name_of(kind), server.pid(), server.port());
    const Memory m = memory(server, o.memory_counts, o.plan);
    side(table.row("idle RSS, MiB"), kind).push_back(m.idle_kib / 1024);
    for (std::size_t i = 0; i < o.memory_counts.size(); ++i) {
        side(table.row("RSS per idle client at " + std::to_string(o.memory_counts[i]) + ", KiB"), kind)
            .push_back(m.per_client_kib[i]);
    }
    double dropped = 0;
    for (int n : o.counts) {
        std::fprintf(stderr, "  %-14s ", receivers(n).c_str());
        const Throughput t = throughput(server, n, o.plan);
        std::fprintf(stderr, "%12.0f deliveries/s  %8.3f us CPU each\n", t.per_second, t.cpu_us);
        side(table.row("deliveries/s, " + receivers(n)), kind).push_back(t.per_second);
        side(table.row("CPU per delivery, us, " + receivers(n)), kind).push_back(t.cpu_us);
        side(table.row("context switches per 1,000 deliveries, " + receivers(n)), kind).push_back(t.switches * 1000);
        dropped += static_cast<double>(t.dropped);
    }
    const Latency l = latency(server, o.plan);
    const std::string at = std::to_string(o.plan.latency_rate) + " msg/s to " +
                           std::to_string(o.plan.latency_receivers);
    side(table.row("p50 latency, us, " + at), kind).push_back(l.p50_us);
    side(table.row("p99 latency, us, " + at), kind).push_back(l.p99_us);
    dropped += static_cast<double>(l.dropped);
    side(table.row("reading receivers dropped (all runs)"), kind).push_back(dropped);
}

// A separate, shorter run per count with the system calls counted.
void syscall_pass(Kind kind, const Options& o, const std::filesystem::path& scratch, Table& table) {
    Server server(kind, o.binaries, scratch);
    Plan plan = o.plan;
    plan.send_time = std::max(std::chrono::milliseconds(300), o.plan.send_time / 3);
    for (int n : o.counts) {
        const auto calls = syscalls_per_delivery(server, n, plan);
        side(table.row("syscalls per delivery, " + receivers(n) + " (separate run)"), kind)
            .push_back(calls.value_or(NAN));
    }
}

// The rows in the order they are printed.
void declare_rows(const Options& o, Table& table) {
    for (const char* work : {"deliveries/s, ", "CPU per delivery, us, ", "context switches per 1,000 deliveries, "}) {
        for (int n : o.counts) table.row(work + receivers(n));
    }
    for (int n : o.counts) table.row("syscalls per delivery, " + receivers(n) + " (separate run)");
    table.row("reading receivers dropped (all runs)");
    const std::string at = std::to_string(o.plan.latency_rate) + " msg/s to " +
                           std::to_string(o.plan.latency_receivers);
    table.row("p50 latency, us, " + at);
    table.row("p99 latency, us, " + at);
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    raise_descriptor_limit();
    ScratchDir scratch(o.keep);
    if (o.keep) std::fprintf(stderr, "scratch folder %s\n", scratch.path.c_str());
    Table table;
    declare_rows(o, table);
    for (int rep = 1; rep <= o.reps; ++rep) {
        for (Kind kind : {Kind::Veyd, Kind::Ngircd}) {
            std::fprintf(stderr, "repetition %d of %d, ", rep, o.reps);
            repetition(kind, o, scratch.path, table);
        }
    }
    for (Kind kind : {Kind::Veyd, Kind::Ngircd}) syscall_pass(kind, o, scratch.path, table);
    std::printf("one sender, %llu lines per write, at most %llu messages ahead of the slowest receiver; "
                "%lld ms of sending per run\n",
                static_cast<unsigned long long>(o.plan.batch), static_cast<unsigned long long>(o.plan.window),
                static_cast<long long>(o.plan.send_time.count()));
    table.print(o.reps);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "irc_fanout: %s\n", e.what());
        return 1;
    }
}
