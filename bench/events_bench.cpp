// The chat-event hot paths: event ids, seen filters, graph growth, sealing.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/serial/serial.hpp"
#include "veyd/seal/base58.hpp"
#include "veyd/constants.hpp"
#include "veyd/seal/crypto.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/event_graph.hpp"
#include "veyd/seal/keyring.hpp"
#include "veyd/chat/seen_set.hpp"
#include "veyd/config/settings_tables.hpp"

namespace {

using namespace veyd2;

Event message(const EventHash& parent, std::uint64_t n, std::size_t text_bytes = 0) {
    Event event;
    event.parent_hash = parent;
    std::string text = "a line of chat number " + std::to_string(n);
    if (text.size() < text_bytes) text.resize(text_bytes, '.');
    event.action = PrivMsgEvent{"alice", std::move(text), "#dev"};
    event.timestamp = 1'700'000'000'000 + n;
    return event;
}

// ---- ids --------------------------------------------------------------------

void BM_EventHash(benchmark::State& state) {
    const Event event = message(EventHash{}, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(event.hash());
    }
}
BENCHMARK(BM_EventHash);

// Reference: the digest alone over the already encoded bytes.
void BM_RawRipemd256(benchmark::State& state) {
    const korvel_serial::Bytes bytes = korvel_serial::serialize(message(EventHash{}, 1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ripemd256(bytes));
    }
}
BENCHMARK(BM_RawRipemd256);

// ---- seen filters -----------------------------------------------------------

EventHash item(std::uint64_t n) {
    EventHash id;
    for (int i = 0; i < 8; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    id.bytes[31] = 0x5a;
    return id;
}

// Pushes of new ids into a filter filled to range(0) percent; the filter is
// restored from a copy between batches so that the fill stays where it is.
void BM_SeenPush(benchmark::State& state) {
    constexpr std::uint64_t batch = 2048;
    const auto prefill = static_cast<std::uint64_t>(state.range(0)) * SEEN_CAPACITY / 100;
    auto filled = std::make_unique<SeenSet<EventHash>>();
    for (std::uint64_t n = 0; n < prefill; ++n) filled->push(item(n));
    auto seen = std::make_unique<SeenSet<EventHash>>(*filled);
    std::uint64_t next = prefill;
    for (auto _ : state) {
        state.PauseTiming();
        *seen = *filled;
        state.ResumeTiming();
        for (std::uint64_t i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(seen->push(item(next++)));
        }
    }
    state.counters["per_push"] = benchmark::Counter(
        static_cast<double>(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SeenPush)->Arg(0)->Arg(50)->Arg(100);

// ---- graph --------------------------------------------------------------------

std::vector<Event> flat_events(std::size_t n, std::size_t text_bytes = 0) {
    const EventHash root = EventGraph::genesis().hash();
    std::vector<Event> events;
    events.reserve(n);
    for (std::size_t i = 0; i < n; ++i) events.push_back(message(root, i, text_bytes));
    return events;
}

// `chains` branches from the genesis, grown in turn.
std::vector<Event> chain_events(std::size_t n, std::size_t text_bytes = 0, std::size_t chains = 1) {
    std::vector<Event> events;
    events.reserve(n);
    std::vector<EventHash> tips(chains, EventGraph::genesis().hash());
    for (std::size_t i = 0; i < n; ++i) {
        EventHash& tip = tips[i % chains];
        events.push_back(message(tip, i, text_bytes));
        tip = events.back().hash();
    }
    return events;
}

// A graph that never prunes for its capacity, as before it had one.
constexpr EventGraphLimits unbounded{SIZE_MAX, PRUNED_IDS_KEPT};

// Small blocks plus the large ones that malloc maps on their own.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Grows a graph from the genesis to range(0) events; reports the mean cost
// of one add and the heap bytes the graph holds per event.
void graph_growth(benchmark::State& state, const std::vector<Event>& events) {
    double bytes_per_event = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_in_use();
        auto graph = std::make_unique<EventGraph>(unbounded);
        state.ResumeTiming();
        for (const Event& event : events) graph->add(event);
        state.PauseTiming();
        bytes_per_event = static_cast<double>(heap_in_use() - before) / static_cast<double>(events.size());
        graph.reset();
        state.ResumeTiming();
    }
    state.counters["per_add"] = benchmark::Counter(
        static_cast<double>(events.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_event"] = bytes_per_event;
}

void BM_ModelAddFlat(benchmark::State& state) {
    graph_growth(state, flat_events(static_cast<std::size_t>(state.range(0))));
}
void BM_ModelAddChain(benchmark::State& state) {
    graph_growth(state, chain_events(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ModelAddFlat)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelAddChain)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMillisecond);

// Grows a graph with the default capacity by range(0) events, range(1)-byte
// texts and range(2) chains (0: all under the genesis). Reports the mean cost
// of one add, the heap bytes the graph holds per event once full, and how far
// the heap grows from there to the end (the pruned ids are reserved at once).
void BM_ModelAddCapped(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto text_bytes = static_cast<std::size_t>(state.range(1));
    const auto chains = static_cast<std::size_t>(state.range(2));
    const std::vector<Event> events =
        chains == 0 ? flat_events(n, text_bytes) : chain_events(n, text_bytes, chains);
    double bytes_per_event = 0;
    double growth_past_cap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_in_use();
        auto graph = std::make_unique<EventGraph>();
        std::size_t at_cap = 0;
        state.ResumeTiming();
        for (const Event& event : events) {
            graph->add(event);
            if (at_cap == 0 && graph->size() == MAX_GRAPH_EVENTS) {
                state.PauseTiming();
                at_cap = heap_in_use();
                state.ResumeTiming();
            }
        }
        state.PauseTiming();
        bytes_per_event = static_cast<double>(at_cap - before) / static_cast<double>(MAX_GRAPH_EVENTS);
        growth_past_cap = static_cast<double>(heap_in_use()) - static_cast<double>(at_cap);
        graph.reset();
        state.ResumeTiming();
    }
    state.counters["per_add"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_event"] = bytes_per_event;
    state.counters["MiB_past_cap"] = growth_past_cap / (1 << 20);
}
BENCHMARK(BM_ModelAddCapped)
    ->ArgNames({"events", "text", "chains"})
    ->Args({300'000, 0, 0})
    ->Args({300'000, 1'000, 0})
    ->Args({300'000, 0, 1})
    ->Args({300'000, 1'000, 1})
    ->Args({300'000, 0, 2})
    ->Unit(benchmark::kMillisecond);

// The anchor: the same events in a graph without a capacity.
void BM_ModelAddUnbounded(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto text_bytes = static_cast<std::size_t>(state.range(1));
    const auto chains = static_cast<std::size_t>(state.range(2));
    graph_growth(state, chains == 0 ? flat_events(n, text_bytes) : chain_events(n, text_bytes, chains));
}
BENCHMARK(BM_ModelAddUnbounded)
    ->ArgNames({"events", "text", "chains"})
    ->Args({300'000, 0, 0})
    ->Args({300'000, 1'000, 0})
    ->Args({300'000, 0, 1})
    ->Args({300'000, 1'000, 1})
    ->Args({300'000, 0, 2})
    ->Unit(benchmark::kMillisecond);

void leaf_listing(benchmark::State& state, const std::vector<Event>& events) {
    EventGraph graph(unbounded);
    for (const Event& event : events) graph.add(event);
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.find_leaves());
    }
    state.counters["leaves"] = static_cast<double>(graph.find_leaves().size());
}

void BM_FindLeavesFlat(benchmark::State& state) {
    leaf_listing(state, flat_events(static_cast<std::size_t>(state.range(0))));
}
void BM_FindLeavesChain(benchmark::State& state) {
    leaf_listing(state, chain_events(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_FindLeavesFlat)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLeavesChain)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMicrosecond);

// ---- sealing --------------------------------------------------------------------

Key32 key(std::uint8_t first) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

const std::string line = "a typical line of chat, some sixty bytes long, give or take.";

void BM_Encrypt(benchmark::State& state) {
    const SealingBox box = SealingBox::of_secret(key(1));
    for (auto _ : state) benchmark::DoNotOptimize(encrypt(box, line));
}
BENCHMARK(BM_Encrypt);

void BM_TryDecrypt(benchmark::State& state) {
    const SealingBox box = SealingBox::of_secret(key(1));
    const std::string sealed = encrypt(box, line);
    for (auto _ : state) benchmark::DoNotOptimize(try_decrypt(box, sealed));
}
BENCHMARK(BM_TryDecrypt);

settings::ChannelMap joined_channels(int count) {
    settings::ChannelMap channels;
    for (int i = 0; i < count; ++i) {
        channels["#c" + std::to_string(i)] =
            settings::ChannelInfo{std::nullopt, base58_encode(key(static_cast<std::uint8_t>(i + 10))), true, {}};
    }
    return channels;
}

// A target sealed for none of the channels: every box is tried.
void BM_DecryptTarget(benchmark::State& state) {
    const settings::ChannelMap channels = joined_channels(static_cast<int>(state.range(0)));
    const settings::ContactMap contacts;
    Keyring keys(std::nullopt);
    const std::string target = encrypt(SealingBox::of_secret(key(200)), "#elsewhere");
    for (auto _ : state) {
        PrivMsgEvent msg{"n", "t", target};
        decrypt_target(msg, channels, contacts, keys);
        benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(BM_DecryptTarget)->Arg(1)->Arg(10)->Arg(50);

// Reference: a box derived and the target decoded afresh for every channel.
void BM_DecryptTargetDerivingEachTime(benchmark::State& state) {
    const settings::ChannelMap channels = joined_channels(static_cast<int>(state.range(0)));
    const std::string target = encrypt(SealingBox::of_secret(key(200)), "#elsewhere");
    for (auto _ : state) {
        for (const auto& [name, info] : channels) {
            auto box = channel_salt_box(info.secret, name);
            benchmark::DoNotOptimize(try_decrypt(*box, target));
        }
    }
}
BENCHMARK(BM_DecryptTargetDerivingEachTime)->Arg(1)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
