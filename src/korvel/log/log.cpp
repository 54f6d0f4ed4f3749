#include "korvel/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace korvel::log {

namespace {

// What install() set; replaced whole, never changed in place, so that a reader
// holding a snapshot needs no lock.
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

bool targets_allow(const Config& config, std::string_view target) {
    const auto is_prefix = [target](const std::string& filter) {
        return target.starts_with(filter);
    };
    if (!config.allow.empty() && std::ranges::none_of(config.allow, is_prefix)) return false;
    return std::ranges::none_of(config.ignore, is_prefix);
}

}  // namespace

void install(Level level, Config config, std::vector<std::shared_ptr<Sink>> sinks) {
    auto state = std::make_shared<const State>(State{std::move(config), std::move(sinks)});
    current_state.value.store(std::move(state), std::memory_order_release);
    current_level.store(level, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
    if (level == Level::Off || level > current_level.load(std::memory_order_acquire)) return false;
    const auto state = current_state.value.load(std::memory_order_acquire);
    return state != nullptr && targets_allow(state->config, target);
}

void write(Level level, std::string_view target, std::string_view message, const char* file,
           int line) {
    const auto state = current_state.value.load(std::memory_order_acquire);
    if (state == nullptr) return;
    const Record record{level, target, message, file, line};
    for (const auto& sink : state->sinks) sink->write(record);
}

}  // namespace korvel::log
