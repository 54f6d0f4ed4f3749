// How much a packet of each command may carry. A message type declares its cap
// (`static constexpr std::size_t max_payload`) and, where its decoder uses
// only a prefix of a long payload, how much of it to keep (`kept_payload`);
// a type without a cap, and a command that no type has, get the default.
//
// The table is process-wide and filled while the program starts, one entry
// per message type that any channel can dispatch, so a channel's receive loop
// never reads a command whose cap is not known yet, whatever the order in
// which protocols register their dispatchers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvel/net/constants.hpp"

namespace korvel::net {

struct PayloadLimits {
    // A declared payload length above it makes the packet malformed.
    std::uint64_t max = kDefaultPayloadCap;
    // Bytes of an admitted payload that are kept; the rest is read and dropped.
    std::uint64_t kept = kDefaultPayloadCap;
    bool operator==(const PayloadLimits&) const = default;
};

template <class M>
constexpr PayloadLimits payload_limits_of() {
    PayloadLimits limits;
    if constexpr (requires { M::max_payload; }) {
        limits.max = M::max_payload;
    }
    limits.kept = limits.max;
    if constexpr (requires { M::kept_payload; }) {
        limits.kept = M::kept_payload;
    }
    return limits;
}

// The limits of a command; the default for one that no message type names.
PayloadLimits payload_limits(std::string_view command);

using PayloadLimitsLookup = PayloadLimits (*)(std::string_view command);

namespace payload_limits_detail {

// Two types under one name keep the larger limits of the two.
bool register_command(std::string_view command, PayloadLimits limits);

// Initialised while the program starts, for every type that is dispatched.
template <class M>
struct Known {
    static inline const bool registered = register_command(M::name(), payload_limits_of<M>());
};

}  // namespace payload_limits_detail

// Makes M's limits part of the table from the program's start; called where a
// dispatcher of M is made.
template <class M>
void know_command() {
    (void)payload_limits_detail::Known<M>::registered;
}

}  // namespace korvel::net
