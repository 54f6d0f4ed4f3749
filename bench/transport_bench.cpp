// Connection set-up rate and bulk throughput of the tcp, tls and unix
// transports on loopback, on the daemon's four-thread executor. The tls
// set-up rows also give the client's handshake time (its fresh key and
// certificate included) at p50 and p99. Each set-up is one dial (a plain
// connect for unix, which has no dialer) accepted by a listener task that
// drops the connection; each throughput iteration moves 16 MiB one way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/tcp.hpp"
#include "korvel/net/transport/unix.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/task_handle.hpp"

namespace {

namespace asio = boost::asio;
using namespace korvel;
using namespace korvel::net;
using Clock = std::chrono::steady_clock;

enum class Kind { kTcp, kTls, kUnix };
using enum Kind;

// One iteration moves 256 chunks of kChunk when each write takes a whole chunk.
constexpr std::size_t kBulkBytes = 16 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

// Turns an error result into an exception, so that a failed step stops the benchmark instead of
// being timed. Inside a coroutine the exception travels through co_spawn and comes out of run().
template <class T>
T value_or_throw(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().display());
    return std::move(*result);
}

// co_spawn wants a result type that has a default value.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

// Blocks the calling thread until the coroutine is done and rethrows what it threw. It must not be
// called on an executor thread, which it would hold up while waiting. The optional is set whenever
// get() returns, since boxed() either fills it or throws.
template <class T>
T run(const system::ExecutorPtr& executor, asio::awaitable<T> op) {
    auto done = asio::co_spawn(executor->new_strand(), boxed(std::move(op)), asio::use_future);
    return std::move(*done.get());
}

// A bound listener of the kind and the URL that reaches it.
using Bound = std::pair<TransportListenerPtr, Url>;

asio::awaitable<Bound> listen(Kind kind, std::string unix_path) {
    if (kind == kUnix) {
        auto url = value_or_throw(Url::parse("unix://" + unix_path));
        // listen_on can fail at once or later when awaited, so both the outer and the inner result
        // are unwrapped.
        auto listener = value_or_throw(co_await value_or_throw(UnixTransport().listen_on(url)));
        co_return Bound{std::move(listener), std::move(url)};
    }
    const TcpTransport tcp(std::nullopt, 1024);
    auto listener = value_or_throw(
        co_await value_or_throw(tcp.listen_on(value_or_throw(Url::parse("tcp://127.0.0.1:0")))));
    const auto port = listener->acceptor().local_endpoint().port();
    auto url = value_or_throw(Url::parse((kind == kTls ? "tls://127.0.0.1:" : "tcp://127.0.0.1:") +
                                         std::to_string(port)));
    if (kind == kTcp) co_return Bound{std::move(listener), std::move(url)};
    auto tls = value_or_throw(co_await value_or_throw(tcp.upgrade_listener(std::move(listener))));
    co_return Bound{std::move(tls), std::move(url)};
}

// Accepts until cancelled; the first stream goes to `first` when it is set,
// every other one is dropped at once.
asio::awaitable<void> serve(std::shared_ptr<TransportListener> listener,
                            std::shared_ptr<std::promise<TransportStreamPtr>> first) {
    for (;;) {
        // A failed accept is ignored and the loop goes on; there is no other way out than
        // cancelling the task.
        auto accepted = co_await listener->next();
        if (accepted && first) {
            first->set_value(std::move(accepted->stream));
            // A promise takes a value only once and a second set_value would throw, so the pointer
            // is cleared and later streams are dropped.
            first.reset();
        }
    }
}

// One client connection; `handshake` gets the time of the TLS upgrade.
asio::awaitable<TransportStreamPtr> dial(Kind kind, Url url, double* handshake) {
    // Each connection gets a strand of its own on the running executor, so its handlers never run
    // at the same time on two threads.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    if (kind == kUnix) {
        UnixSocket socket(strand);
        co_await socket.async_connect(UnixEndpoint(url.str().substr(std::string_view("unix://").size())),
                                      asio::use_awaitable);
        co_return std::make_unique<SocketStream<UnixSocket, ShutdownSend>>(std::move(socket));
    }
    const TcpTransport tcp(std::nullopt, 1024);
    auto connect = value_or_throw(tcp.dial(url, std::nullopt));
    auto socket = value_or_throw(std::move(
        *co_await asio::co_spawn(strand, boxed(std::move(connect)), asio::use_awaitable)));
    if (kind == kTcp) co_return box_tcp_stream(std::move(socket));
    // The clock starts once the TCP connection is up, so the handshake time leaves out connecting.
    // The benchmark's own row covers both.
    const auto begin = Clock::now();
    auto stream = value_or_throw(co_await value_or_throw(tcp.upgrade_dialer(std::move(socket))));
    // Null when the caller does not want the time, as in the throughput benchmark.
    if (handshake) *handshake = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    co_return stream;
}

// The executor and a listener task for one benchmark run.
struct Fixture {
    // The executor must run before the first run(), or that call would wait forever. The process
    // id in the path keeps two benchmark processes apart, but fixtures within one process share
    // the path.
    Fixture(Kind kind, bool keep_first)
        : executor(system::Executor::make()),
          unix_path((std::filesystem::temp_directory_path() /
                     ("korvel-bench-" + std::to_string(::getpid()) + ".sock"))
                        .string()) {
        executor->start();
        auto [listener, bound] = run(executor, listen(kind, unix_path));
        url = std::move(bound);
        // Made before the task is spawned, because serve() receives its own copy of the pointer.
        // Left null, it makes serve() drop every stream.
        if (keep_first) first = std::make_shared<std::promise<TransportStreamPtr>>();
        server = system::TaskHandle::spawn(executor->get_executor(),
                                           serve(std::move(listener), first));
    }
    ~Fixture() {
        // The order matters: cancel the accept loop, wait until it has ended, and only then stop
        // the executor that both steps need.
        server->cancel();
        // Returns a bool only because run() wraps the result in an optional, which cannot hold
        // void.
        run(executor, [](system::TaskHandle task) -> asio::awaitable<bool> {
            co_await task.wait();
            co_return true;
        }(*server));
        executor->stop();
        // For tcp and tls no such file was made, and remove then simply returns false.
        std::filesystem::remove(unix_path);
    }

    system::ExecutorPtr executor;
    std::string unix_path;
    std::optional<Url> url;
    std::shared_ptr<std::promise<TransportStreamPtr>> first;
    std::optional<system::TaskHandle> server;
};

// Sorts its own copy and rounds the position down, without interpolating: for 200 values and p =
// 0.99, 0.99 * 199 = 197.01 picks index 197. The values must not be empty, since size() - 1 would
// wrap around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_ConnectionSetUp(benchmark::State& state, Kind kind) {
    Fixture fixture(kind, false);
    std::vector<double> handshakes;
    for (auto _ : state) {
        double handshake = 0;
        auto stream = run(fixture.executor, dial(kind, *fixture.url, &handshake));
        // Closing is part of the timed loop, so each iteration covers a connection's set-up and
        // the client's close.
        run(fixture.executor, stream->close());
        if (kind == kTls) handshakes.push_back(handshake);
    }
    state.SetItemsProcessed(state.iterations());
    // Only tls fills the vector, so the other rows get no handshake counters and percentile()
    // never sees an empty one.
    if (!handshakes.empty()) {
        state.counters["handshake_p50_us"] = percentile(handshakes, 0.50);
        state.counters["handshake_p99_us"] = percentile(handshakes, 0.99);
    }
}

asio::awaitable<bool> send_bulk(TransportStream& stream) {
    std::vector<std::byte> chunk(kChunk, std::byte{0x5a});
    for (std::size_t sent = 0; sent < kBulkBytes;) {
        auto n = co_await stream.write_some(chunk);
        if (!n) throw std::runtime_error(n.error().display());
        // A write may take less than the chunk. The next one starts at the front again, which is
        // harmless because all its bytes are equal.
        sent += *n;
    }
    co_return true;
}

asio::awaitable<bool> receive_bulk(TransportStream& stream) {
    std::vector<std::byte> buffer(kChunk);
    for (std::size_t got = 0; got < kBulkBytes;) {
        auto n = co_await stream.read_some(buffer);
        // A read of 0 bytes means the peer closed; without this check the loop would never end.
        if (!n || *n == 0) throw std::runtime_error("stream ended early");
        got += *n;
    }
    co_return true;
}

void BM_BulkThroughput(benchmark::State& state, Kind kind) {
    Fixture fixture(kind, true);
    auto client = run(fixture.executor, dial(kind, *fixture.url, nullptr));
    // Waits for serve() to hand over the accepted end. The dial has to come first, as nothing else
    // would make the listener accept.
    auto server = fixture.first->get_future().get();
    for (auto _ : state) {
        // The receiver starts before the sender: run() blocks this thread, and with nobody
        // reading, the sender would stall once the buffers between them are full.
        auto received = asio::co_spawn(fixture.executor->new_strand(), receive_bulk(*server), asio::use_future);
        run(fixture.executor, send_bulk(*client));
        // Waiting here makes the iteration time delivery, not just handing the bytes to the
        // sender's buffers.
        received.get();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}

// Real time is used in all the rows because the work happens on executor threads while this one
// waits, so its own CPU time would say little.
BENCHMARK_CAPTURE(BM_ConnectionSetUp, tcp, kTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConnectionSetUp, tls, kTls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ConnectionSetUp, unix, kUnix)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BulkThroughput, tcp, kTcp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BulkThroughput, tls, kTls)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BulkThroughput, unix, kUnix)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
