// The connections of each address that have not registered yet, so that one
// address holds at most a bound of them: password guessing stays slow, and
// idle half-open connections cannot take every descriptor. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace veyd2::irc {

// Counts for its address while it exists; the client lets go of it once it
// has registered, and its end lets go of it in any case.
using UnregisteredSlot = std::shared_ptr<const void>;

class UnregisteredConnections {
public:
    explicit UnregisteredConnections(std::size_t per_address);

    // A slot for one more connection from `address` (an IP address), or none
    // when the address holds all it may.
    UnregisteredSlot admit(const std::string& address);

private:
    struct State;
    struct Slot;
    std::shared_ptr<State> state_;
};

}  // namespace veyd2::irc
