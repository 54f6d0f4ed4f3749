/*
 * Keeps a count per address in a map behind one mutex: admit raises it, and the end of the slot it
 * returns lowers it. With a bound of 2, a third connection is refused until a slot goes.
 */
#include "veyd/irc/unregistered.hpp"

#include <mutex>
#include <unordered_map>

namespace veyd2::irc {

// Each slot shares this state, so it may outlive the UnregisteredConnections object.
struct UnregisteredConnections::State {
    explicit State(std::size_t bound) : per_address(bound) {}
    const std::size_t per_address;
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> held;  // no entry for an address that holds none
};

struct UnregisteredConnections::Slot {
    Slot(std::shared_ptr<State> s, std::string a) : state(std::move(s)), address(std::move(a)) {}
    ~Slot() {
        std::lock_guard lock(state->mutex);
        const auto it = state->held.find(address);
        // The entry exists, since it is erased only when its last slot goes.
        if (--it->second == 0) state->held.erase(it);
    }
    std::shared_ptr<State> state;
    std::string address;
};

UnregisteredConnections::UnregisteredConnections(std::size_t per_address)
    : state_(std::make_shared<State>(per_address)) {}

UnregisteredSlot UnregisteredConnections::admit(const std::string& address) {
    {
        std::lock_guard lock(state_->mutex);
        auto& held = state_->held[address];
        if (held >= state_->per_address) {
            // Happens only with a bound of 0, where the lookup has just created the entry.
            if (held == 0) state_->held.erase(address);
            return nullptr;
        }
        ++held;
    }
    return std::make_shared<const Slot>(state_, address);
}

}  // namespace veyd2::irc
