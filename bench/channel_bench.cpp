// Packets and bytes per second over a local socket pair, for payloads of 8 B,
// 1 KiB and 64 KiB: the bare socket, the packet framing, and a whole channel
// (send, receive loop, dispatch to one subscription). The bare socket and the
// framing run once on one thread and once on the daemon's four-thread
// executor with a task per side, as the channel does. The channel row counts
// the sender's socket writes per packet: its writer sends whatever is queued
// in one write (one write per packet when nothing waits).
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "korvel/net/channel/channel.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/channel/packet.hpp"
#include "korvel/net/channel/read_buffer.hpp"
#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/task_handle.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using korvel_serial::Bytes;
using Socket = asio::local::stream_protocol::socket;
using Stream = korvel::net::SocketStream<Socket, korvel::net::ShutdownSend>;
using Reader = korvel::net::ReadBuffer<korvel::net::ReadHalf>;

}  // namespace

// In a named namespace: g++ refuses a type without linkage as the argument
// of the queue templates (their lambdas live in headers).
namespace channel_bench {

// A message whose payload is its bytes as they are, so that the channel
// figures measure the channel rather than a codec.
struct BlobMessage {
    Bytes data;
    static constexpr std::string_view name() { return "blob"; }
    static constexpr std::size_t max_payload = 64 * 1024;
};

}  // namespace channel_bench

using channel_bench::BlobMessage;

template <>
struct korvel_serial::Codec<BlobMessage> {
    static std::size_t encode(Bytes& out, const BlobMessage& blob) {
        out.insert(out.end(), blob.data.begin(), blob.data.end());
        return blob.data.size();
    }
    static DecodeResult<BlobMessage> decode(Cursor& in) {
        auto bytes = in.take(in.remaining());
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return BlobMessage{Bytes(bytes->begin(), bytes->end())};
    }
};

namespace {

// Passes everything to the stream it wraps and counts the writes.
class CountingStream final : public korvel::net::TransportStream {
public:
    CountingStream(korvel::net::TransportStreamPtr inner, std::atomic<std::int64_t>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    asio::awaitable<korvel::Result<std::size_t>> read_some(std::span<std::byte> buffer) override {
        return inner_->read_some(buffer);
    }
    asio::awaitable<korvel::Result<std::size_t>> write_some(std::span<const std::byte> buffer) override {
        ++writes_;
        return inner_->write_some(buffer);
    }
    asio::awaitable<korvel::Result<void>> close() override { return inner_->close(); }
    asio::awaitable<void> abort() override { return inner_->abort(); }

private:
    korvel::net::TransportStreamPtr inner_;
    std::atomic<std::int64_t>& writes_;
};

// Units per benchmark iteration: the writer runs ahead of the reader by up to
// this many, so the figures are throughput rather than round-trip latency.
constexpr int kBatch = 64;

void set_throughput(benchmark::State& state, std::size_t payload) {
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(payload));
}

void rethrow(std::exception_ptr e) {
    if (e) {
        std::rethrow_exception(e);
    }
}

// Runs `body` on a strand of a fresh four-thread executor and waits for it.
void on_executor(const std::function<asio::awaitable<void>(const korvel::system::ExecutorPtr&)>& body) {
    auto executor = korvel::system::Executor::make();
    executor->start();
    std::promise<void> done;
    asio::co_spawn(executor->new_strand(), body(executor), [&done](std::exception_ptr e) {
        if (e) {
            done.set_exception(e);
        } else {
            done.set_value();
        }
    });
    done.get_future().get();
    executor->stop();
}

asio::awaitable<void> raw_writes(Socket& socket, const Bytes& unit) {
    for (int i = 0; i < kBatch; ++i) {
        co_await asio::async_write(socket, asio::buffer(unit), asio::use_awaitable);
    }
}

asio::awaitable<void> raw_reads(Socket& socket, Bytes& unit) {
    for (int i = 0; i < kBatch; ++i) {
        co_await asio::async_read(socket, asio::buffer(unit), asio::use_awaitable);
    }
    benchmark::DoNotOptimize(unit.data());
}

asio::awaitable<void> packet_writes(korvel::net::WriteHalf& writer, const Bytes& payload) {
    for (int i = 0; i < kBatch; ++i) {
        korvel::net::Packet packet("blob", payload);
        if (!co_await korvel::net::send_packet(writer, std::move(packet))) {
            throw std::runtime_error("send_packet failed");
        }
    }
}

asio::awaitable<void> packet_reads(Reader& reader) {
    for (int i = 0; i < kBatch; ++i) {
        auto packet = co_await korvel::net::read_packet(reader);
        if (!packet) {
            throw std::runtime_error("read_packet failed");
        }
        benchmark::DoNotOptimize(packet->payload.data());
    }
}

asio::awaitable<void> channel_sends(korvel::net::ChannelPtr sender, const Bytes& payload) {
    for (int i = 0; i < kBatch; ++i) {
        BlobMessage blob{payload};
        if (!co_await sender->send(std::move(blob))) {
            throw std::runtime_error("send failed");
        }
    }
}

// Each unit written with one write and read back whole, on one thread.
void BM_RawSocketPair(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    asio::io_context ctx;
    Socket a(ctx), b(ctx);
    asio::local::connect_pair(a, b);
    Bytes out(size, 0x5a), in(size);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                co_await (raw_writes(a, out) && raw_reads(b, in));
            }
        },
        rethrow);
    ctx.run();
    set_throughput(state, size);
}

void BM_RawSocketPairOnExecutor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    on_executor([&](const korvel::system::ExecutorPtr& executor) -> asio::awaitable<void> {
        Socket a(asio::make_strand(executor->get_executor())), b(asio::make_strand(executor->get_executor()));
        asio::local::connect_pair(a, b);
        Bytes out(size, 0x5a), in(size);
        for (auto _ : state) {
            auto writing = korvel::system::TaskHandle::spawn(executor->get_executor(), raw_writes(a, out));
            co_await raw_reads(b, in);
            co_await writing.wait();
        }
    });
    set_throughput(state, size);
}

// send_packet and read_packet over the transport's stream, as a channel uses them.
void BM_Framing(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    asio::io_context ctx;
    Socket a(ctx), b(ctx);
    asio::local::connect_pair(a, b);
    auto writer = korvel::net::split(std::make_unique<Stream>(std::move(a))).second;
    Reader reader(korvel::net::split(std::make_unique<Stream>(std::move(b))).first, korvel::net::kChannelReadBuffer);
    const Bytes payload(size, 0x5a);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                co_await (packet_writes(writer, payload) && packet_reads(reader));
            }
        },
        rethrow);
    ctx.run();
    set_throughput(state, size);
}

void BM_FramingOnExecutor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    on_executor([&](const korvel::system::ExecutorPtr& executor) -> asio::awaitable<void> {
        Socket a(asio::make_strand(executor->get_executor())), b(asio::make_strand(executor->get_executor()));
        asio::local::connect_pair(a, b);
        auto writer = korvel::net::split(std::make_unique<Stream>(std::move(a))).second;
        Reader reader(korvel::net::split(std::make_unique<Stream>(std::move(b))).first, korvel::net::kChannelReadBuffer);
        const Bytes payload(size, 0x5a);
        for (auto _ : state) {
            auto writing = korvel::system::TaskHandle::spawn(executor->get_executor(), packet_writes(writer, payload));
            co_await packet_reads(reader);
            co_await writing.wait();
        }
    });
    set_throughput(state, size);
}

// One task sends on one channel; the other channel's receive loop dispatches
// to one subscription, which this task reads.
void BM_Channel(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::atomic<std::int64_t> writes{0};
    on_executor([&](const korvel::system::ExecutorPtr& executor) -> asio::awaitable<void> {
        Socket a(asio::make_strand(executor->get_executor())), b(asio::make_strand(executor->get_executor()));
        asio::local::connect_pair(a, b);
        const auto address = *korvel::Url::parse("tcp://127.0.0.1:1");
        auto counted = std::make_unique<CountingStream>(std::make_unique<Stream>(std::move(a)), writes);
        auto sender = co_await korvel::net::Channel::make(std::move(counted), address, {});
        auto receiver = co_await korvel::net::Channel::make(std::make_unique<Stream>(std::move(b)), address, {});
        co_await receiver->get_message_subsystem().add_dispatch<BlobMessage>();
        auto subscription = co_await receiver->subscribe_msg<BlobMessage>();
        receiver->start(executor);
        sender->start(executor);
        const Bytes payload(size, 0x5a);
        for (auto _ : state) {
            auto sending = korvel::system::TaskHandle::spawn(executor->get_executor(), channel_sends(sender, payload));
            for (int i = 0; i < kBatch; ++i) {
                auto received = co_await subscription->receive();
                if (!received) {
                    throw std::runtime_error("receive failed");
                }
                benchmark::DoNotOptimize((*received)->data.data());
            }
            co_await sending.wait();
        }
        co_await sender->stop();
        co_await receiver->stop();
    });
    set_throughput(state, size);
    state.counters["writes_per_packet"] =
        static_cast<double>(writes.load()) / static_cast<double>(state.iterations() * kBatch);
}

BENCHMARK(BM_RawSocketPair)->Arg(8)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_RawSocketPairOnExecutor)->Arg(8)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_Framing)->Arg(8)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_FramingOnExecutor)->Arg(8)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_Channel)->Arg(8)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
