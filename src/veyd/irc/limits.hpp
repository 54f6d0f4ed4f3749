// The bounds and time-outs of the IRC front-end as one value: the daemon runs
// with the defaults, tests shorten them to reach a limit quickly.
#pragma once

#include <chrono>
#include <cstddef>

#include "veyd/irc/constants.hpp"

namespace veyd2::irc {

struct IrcLimits {
    std::size_t max_outgoing_lines = MAX_OUTGOING_LINES;
    std::size_t outgoing_high_water = OUTGOING_HIGH_WATER;
    std::size_t local_messages_in_flight = LOCAL_MESSAGES_IN_FLIGHT;
    std::size_t pending_messages_per_client = PENDING_MESSAGES_PER_CLIENT;
    std::size_t unregistered_per_address = MAX_UNREGISTERED_PER_ADDRESS;
    std::chrono::milliseconds stalled_reader_timeout = STALLED_READER_TIMEOUT;
    std::chrono::milliseconds registration_timeout = REGISTRATION_TIMEOUT;
    std::chrono::milliseconds wrong_password_delay = WRONG_PASSWORD_DELAY;
};

}  // namespace veyd2::irc
