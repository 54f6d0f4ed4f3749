// A network of nodes in one process on loopback: how long a cold start takes
// until every node's outbound slots are full (4, 8 and 16 nodes), and what an
// idle node costs in CPU and memory once it holds 8 peers and carries no
// traffic but the keep-alive pings.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/task_handle.hpp"

namespace {

namespace asio = boost::asio;
using namespace korvel;
using namespace korvel::net;

// Starts a set of P2p nodes on one shared executor and drives them from the main thread, one
// blocking coroutine at a time. Network picks a port per node, launches the seeds and then the
// rest, polls until the non-seed nodes report their slots connected, and later stops nodes and
// channels. The calls must come in that order: launch, wait_full, the readings, shutdown, then the
// executor's stop. The cold-start benchmark times launch and wait_full; the idle one compares
// process-wide memory readings around them, then CPU time across a quiet sleep.
constexpr std::size_t kSeeds = 2;
// Most outbound slots a node keeps.
constexpr std::uint32_t kMaxSlots = 8;
// How often the start-up waits look at the nodes again.
constexpr auto kPoll = std::chrono::milliseconds(10);
// The idle window over which CPU time is measured; it spans one ping round.
constexpr auto kIdleWindow = std::chrono::seconds(10);

// Runs the coroutine on a strand of its own and blocks the calling thread until it ends. An
// exception travels through the promise and is thrown again by get, so a failed step reaches the
// caller. Call it from outside the executor, whose threads must stay free to do the work.
void run_to_end(const system::ExecutorPtr& executor, asio::awaitable<void> op) {
    std::promise<void> done;
    asio::co_spawn(executor->new_strand(), std::move(op), [&done](std::exception_ptr error) {
        if (error) {
            done.set_exception(error);
        } else {
            done.set_value();
        }
    });
    done.get_future().get();
}

// Nodes must announce their address before they listen, so ports are picked first.
std::uint16_t free_port() {
    asio::io_context context;
    // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
    // node to bind later.
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Suspends the coroutine on a timer instead of sleeping, so the executor thread can go on running
// the nodes being waited for.
asio::awaitable<void> pause() {
    asio::steady_timer timer(co_await asio::this_coro::executor, kPoll);
    co_await timer.async_wait(asio::use_awaitable);
}

// Tries a real connection. The error goes into ec instead of being thrown, so a refused connection
// is just false and launch can try again.
asio::awaitable<bool> accepts(std::uint16_t port) {
    asio::ip::tcp::socket probe(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    co_await probe.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                 asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

class Network {
public:
    Network(system::ExecutorPtr executor, std::size_t count) : executor_(std::move(executor)) {
        // count must be at least 1, as the unsigned subtraction would wrap at 0. 4 nodes give 3
        // slots each, and 16 give min(15, 8) = 8.
        slots_ = static_cast<std::uint32_t>(std::min<std::size_t>(count - 1, kMaxSlots));
        for (std::size_t i = 0; i < count; ++i) {
            ports_.push_back(free_port());
        }
    }

    // Seeds first (the others bootstrap from them), then the rest.
    asio::awaitable<void> launch() {
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            auto node = co_await P2p::make(settings_of(i));
            (void)co_await node->start(executor_);
            // run takes both pointers by value into its coroutine frame, so moving node into
            // nodes_ on the next line does not affect it.
            system::TaskHandle::spawn(executor_->get_executor(), run(node, executor_));
            nodes_.push_back(std::move(node));
            // Entered only for nodes 0 and 1: a seed must accept connections before the next node
            // starts. The later nodes launch without this wait.
            while (i < kSeeds) {
                const bool up = co_await accepts(ports_[i]);
                if (up) {
                    break;
                }
                co_await pause();
            }
        }
    }

    // Returns only when a single pass of full succeeds. The 10 ms pause between passes also limits
    // how finely the start-up time can be measured.
    asio::awaitable<void> wait_full() {
        for (;;) {
            const bool done = co_await full();
            if (done) {
                co_return;
            }
            co_await pause();
        }
    }

    // Stops the sessions and every channel.
    asio::awaitable<void> shutdown() {
        for (const auto& node : nodes_) {
            co_await node->stop();
        }
        for (const auto& node : nodes_) {
            // The channel handles are copied out under the map's lock, and the inner scope
            // releases it, so no lock is held while stop is awaited.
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
    }

    asio::awaitable<double> channels_per_node() {
        std::size_t total = 0;
        for (const auto& node : nodes_) {
            // The lock is a temporary that lasts to the end of this statement, so one node's map
            // is locked at a time. Seeds count in both the total and the divisor.
            total += (co_await node->channels().lock())->size();
        }
        co_return static_cast<double>(total) / static_cast<double>(nodes_.size());
    }

    std::size_t size() const { return ports_.size(); }

private:
    static asio::awaitable<void> run(P2pPtr node, system::ExecutorPtr executor) {
        (void)co_await node->run(std::move(executor));
    }

    Url url(std::size_t i) const { return *Url::parse("tcp://127.0.0.1:" + std::to_string(ports_[i])); }

    Settings settings_of(std::size_t i) const {
        Settings s;
        s.node_id = "node" + std::to_string(i);
        s.app_version = "0.4.0";
        s.outbound_transports = {TransportName::tcp()};
        s.localnet = true;
        s.inbound = {url(i)};
        s.external_addr = {url(i)};
        s.seed_query_timeout_seconds = 8;
        s.connect_timeout_seconds = 10;
        s.channel_handshake_seconds = 4;
        s.channel_heartbeat_seconds = 10;
        s.outbound_retry_seconds = 1;
        // Seeds get no seed list and keep the default outbound settings. The other nodes get both
        // seed addresses, which are known before launch because the constructor picked the ports.
        if (i >= kSeeds) {
            for (std::size_t j = 0; j < kSeeds; ++j) {
                s.seeds.push_back(url(j));
            }
            s.outbound_connections = slots_;
            s.peer_discovery = true;
        }
        return s;
    }

    asio::awaitable<bool> full() {
        // Seeds are skipped, as they were given no slot count to fill. The first slot that fails
        // ends the pass.
        for (std::size_t i = kSeeds; i < nodes_.size(); ++i) {
            const auto info = co_await nodes_[i]->get_info();
            for (const auto& slot : info["session_outbound"]["slots"]) {
                if (slot["state"] != "connected") {
                    co_return false;
                }
                const auto url = *Url::parse(slot["addr"].get<std::string>());
                // The state in info is a snapshot, so the node is also asked separately whether it
                // holds this address before the slot counts as full.
                const bool held = co_await nodes_[i]->exists(url);
                if (!held) {
                    co_return false;
                }
            }
        }
        co_return true;
    }

    system::ExecutorPtr executor_;
    std::uint32_t slots_ = 0;
    std::vector<std::uint16_t> ports_;
    // Filled by launch in the order of ports_, so one index names the same node in both; full
    // relies on this to skip the seeds.
    std::vector<P2pPtr> nodes_;
};

// The second field of statm is the resident page count. If the file cannot be read, the result is
// 0.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Heap bytes in use: what the nodes hold, whatever pages the allocator had already.
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

// User plus system time of the whole process, so work on the executor's threads is included.
std::chrono::microseconds cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void BM_ColdStartToFullSlots(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto executor = system::Executor::make();
        executor->start();
        Network network(executor, count);
        // The clock starts after the constructor has picked the ports and stops before shutdown,
        // so neither is part of the reported time.
        const auto begin = std::chrono::steady_clock::now();
        run_to_end(executor, network.launch());
        run_to_end(executor, network.wait_full());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        run_to_end(executor, network.shutdown());
        executor->stop();
    }
}
BENCHMARK(BM_ColdStartToFullSlots)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Nine nodes: every ordinary node's eight slots reach all the others.
void BM_IdleCostPerNode(benchmark::State& state) {
    constexpr std::size_t kCount = kMaxSlots + 1;
    for (auto _ : state) {
        auto executor = system::Executor::make();
        executor->start();
        // Both baselines are read after the executor has started, so its own start-up cost is not
        // charged to the nodes.
        const double rss_before = resident_bytes();
        const double heap_before = heap_bytes();
        Network network(executor, kCount);
        run_to_end(executor, network.launch());
        run_to_end(executor, network.wait_full());
        const double rss_after = resident_bytes();
        const double heap_after = heap_bytes();

        // Start-up work is already over here, so the difference covers only the sleep.
        const auto cpu_before = cpu_time();
        std::this_thread::sleep_for(kIdleWindow);
        const auto cpu_spent = cpu_time() - cpu_before;
        state.SetIterationTime(std::chrono::duration<double>(kIdleWindow).count());

        const double nodes = static_cast<double>(kCount);
        // For example, 0.9 s of CPU time over the 10 s window is 9 percent of one core, or 1
        // percent for each of the 9 nodes.
        state.counters["cpu_percent_per_node"] =
            100.0 * std::chrono::duration<double>(cpu_spent).count() /
            std::chrono::duration<double>(kIdleWindow).count() / nodes;
        state.counters["rss_kib_per_node"] = (rss_after - rss_before) / 1024.0 / nodes;
        state.counters["heap_kib_per_node"] = (heap_after - heap_before) / 1024.0 / nodes;
        double channels = 0;
        // The references stay valid because run_to_end blocks until the coroutine has written out.
        run_to_end(executor, [](Network& n, double& out) -> asio::awaitable<void> {
            out = co_await n.channels_per_node();
        }(network, channels));
        state.counters["channels_per_node"] = channels;
        run_to_end(executor, network.shutdown());
        executor->stop();
    }
}
BENCHMARK(BM_IdleCostPerNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
