#include "korvel/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "korvel/log/thread_slot.hpp"

namespace korvel::log {

namespace {

// What install() set; replaced whole, never changed in place.
struct State {
    Config config;
    std::vector<std::shared_ptr<Sink>> sinks;
};

// Never destroyed: threads that outlive main (the signal thread) may still log while
// the process exits.
template <class T>
union Immortal {
    T value;
    constexpr Immortal() : value() {}
    ~Immortal() {}
};

// The level is kept apart from the state so that a filtered-out record costs one
// atomic load.
constinit std::atomic<Level> current_level{Level::Off};
constinit Immortal<std::atomic<std::shared_ptr<const State>>> current_state;
constinit std::atomic<Clock> current_clock{nullptr};
// Counts installs. A thread keeps its own handle on the state and fetches a new
// one only when this has moved: the logging path touches no shared reference count.
constinit std::atomic<std::uint64_t> generation{0};

struct CachedState {
    std::uint64_t generation = 0;
    std::shared_ptr<const State> state;
};

const State* snapshot() {
    auto& cached = thread_slot<CachedState>();
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    if (cached.generation != now) {
        cached.state = current_state.value.load(std::memory_order_acquire);
        cached.generation = now;
    }
    return cached.state.get();
}

bool targets_allow(const Config& config, std::string_view target) {
    const auto is_prefix = [target](const std::string& filter) {
        return target.starts_with(filter);
    };
    if (!config.allow.empty() && std::ranges::none_of(config.allow, is_prefix)) return false;
    return std::ranges::none_of(config.ignore, is_prefix);
}

}  // namespace

void install(Level level, Config config, std::vector<std::shared_ptr<Sink>> sinks, Clock clock) {
    auto state = std::make_shared<const State>(State{std::move(config), std::move(sinks)});
    current_clock.store(clock, std::memory_order_release);
    RateLimit::reset_all();
    current_state.value.store(std::move(state), std::memory_order_release);
    generation.fetch_add(1, std::memory_order_acq_rel);
    current_level.store(level, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
    if (level == Level::Off || level > current_level.load(std::memory_order_acquire)) return false;
    const State* state = snapshot();
    return state != nullptr && targets_allow(state->config, target);
}

void write(Level level, std::string_view target, std::string_view message, const char* file,
           int line) {
    RateLimit::report_due();
    detail::write_to_sinks(Record{level, target, message, file, line});
}

void flush() {
    RateLimit::report_all();
    const State* state = snapshot();
    if (state == nullptr) return;
    for (const auto& sink : state->sinks) sink->flush();
}

namespace detail {

void write_to_sinks(const Record& record) {
    const State* state = snapshot();
    if (state == nullptr) return;
    for (const auto& sink : state->sinks) sink->write(record);
}

std::chrono::steady_clock::time_point now() {
    const Clock clock = current_clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

}  // namespace detail

}  // namespace korvel::log
