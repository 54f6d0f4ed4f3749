// Tunables of the IRC front-end.
#pragma once

#include <chrono>
#include <cstddef>

namespace veyd2::irc {

// Longest command line (without its line end) that the command handling accepts.
inline constexpr std::size_t MAX_COMMAND_LINE_BYTES = 1024;
// Longest line the reader buffers before it gives up on the connection.
inline constexpr std::size_t MAX_INPUT_LINE_BYTES = 8 * 1024;
// Longest nick that "NICK" takes.
inline constexpr std::size_t MAX_NICK_BYTES = 32;
// Lines waiting to be written to one client; a client that stops reading is dropped here.
inline constexpr std::size_t MAX_OUTGOING_LINES = 10'000;
// Time a closing connection has to take the lines still queued for it.
inline constexpr std::chrono::seconds CLOSE_FLUSH_TIMEOUT{5};
// Time an accepted connection has to finish its TLS handshake.
inline constexpr std::chrono::seconds TLS_HANDSHAKE_TIMEOUT{30};
// First and longest pause after a failed accept.
inline constexpr std::chrono::milliseconds ACCEPT_BACKOFF_INITIAL{100};
inline constexpr std::chrono::milliseconds ACCEPT_BACKOFF_MAX{1000};

}  // namespace veyd2::irc
