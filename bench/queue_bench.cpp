// Throughput of the unbounded queue and the async mutex on the real
// four-thread executor, under 1, 4 and 16 concurrent tasks.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "korvel/system/async_mutex.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/queue.hpp"
#include "korvel/system/task_handle.hpp"

namespace {

namespace asio = boost::asio;
using namespace korvel::system;

// Measures a queue and a mutex by running whole rounds of coroutines on an executor that is
// started once per benchmark run. Each timed iteration hands one round to run_to_end, which blocks
// until the round's coroutine is done. A round creates its own queue or mutex, so no state passes
// from one iteration to the next.
constexpr int kItemsPerTask = 10000;

// Blocks the benchmark thread on a future; an exception thrown in the round is rethrown here by
// get.
void run_to_end(const ExecutorPtr& executor, asio::awaitable<void> op) {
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

// `tasks` senders share one queue; one receiver drains it.
asio::awaitable<void> queue_round(int tasks) {
    auto [tx, rx] = unbounded_queue<std::uint64_t>();
    auto executor = co_await asio::this_coro::executor;
    for (int t = 0; t < tasks; ++t) {
        // The sender is passed by value, so each task's coroutine frame owns its own copy.
        TaskHandle::spawn(executor, [](QueueSender<std::uint64_t> tx) -> asio::awaitable<void> {
            for (std::uint64_t i = 0; i < kItemsPerTask; ++i) {
                (void)tx.send(i);
            }
            co_return;
        }(tx));
    }
    { auto gone = std::move(tx); }
    std::uint64_t sum = 0;
    // An empty item is the only way out of this loop, which is why the round gives up its own
    // sender first. Each task adds 0 to 9999, or 49,995,000, to the sum.
    for (;;) {
        auto item = co_await rx.receive();
        if (!item) {
            break;
        }
        sum += *item;
    }
    benchmark::DoNotOptimize(sum);
}

// `tasks` tasks each take the one mutex `kItemsPerTask` times.
asio::awaitable<void> mutex_round(int tasks) {
    AsyncMutex mutex;
    std::uint64_t counter = 0;
    auto executor = co_await asio::this_coro::executor;
    std::vector<TaskHandle> workers;
    for (int t = 0; t < tasks; ++t) {
        workers.push_back(TaskHandle::spawn(executor, [](AsyncMutex& mutex, std::uint64_t& counter) -> asio::awaitable<void> {
            for (int i = 0; i < kItemsPerTask; ++i) {
                // The guard lives for one pass of the loop, so the lock is released and taken
                // again for each increment of the plain counter.
                auto guard = co_await mutex.lock();
                ++counter;
            }
        }(mutex, counter)));
    }
    // The workers hold references to mutex and counter in this frame, so it must not end before
    // they do.
    for (auto& worker : workers) {
        co_await worker.wait();
    }
    benchmark::DoNotOptimize(counter);
}

ExecutorPtr started_executor() {
    auto executor = Executor::make();
    executor->start();
    return executor;
}

void BM_QueueSendReceive(benchmark::State& state) {
    const auto executor = started_executor();
    const int tasks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        run_to_end(executor, queue_round(tasks));
    }
    // With 4 tasks, one iteration counts as 40,000 items.
    state.SetItemsProcessed(state.iterations() * tasks * kItemsPerTask);
}

void BM_AsyncMutexLockUnlock(benchmark::State& state) {
    const auto executor = started_executor();
    const int tasks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        run_to_end(executor, mutex_round(tasks));
    }
    state.SetItemsProcessed(state.iterations() * tasks * kItemsPerTask);
}

// Real time is used because the work runs on the executor's threads while the benchmark thread
// only waits.
BENCHMARK(BM_QueueSendReceive)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncMutexLockUnlock)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
