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
// Lines waiting to be written to one client. Local lines are held back well
// below it; only messages from the network, which nothing here can slow, reach
// it, and the client is dropped then rather than growing the daemon's memory.
inline constexpr std::size_t MAX_OUTGOING_LINES = 10'000;
// Published messages waiting for one client that is busy with a command (a
// long join replay, say); past it the client is dropped as for a full
// outgoing queue, since these are lines it would be sent.
inline constexpr std::size_t MAX_PUBLISHED_WAITING = 10'000;
// Bytes one write to a client takes from its queue: many lines per system
// call, few enough that a stalled client holds little in its write.
inline constexpr std::size_t WRITE_BATCH_BYTES = 64 * 1024;
// Written lines are dropped from the front of a client's queue once this
// many have gathered, unless it empties first: one move of the rest per batch.
inline constexpr std::size_t OUTGOING_COMPACT_AFTER = 256;
// An emptied queue keeps room for this many lines (a burst of replies); a
// longer one gives its memory back.
inline constexpr std::size_t OUTGOING_KEPT_CAPACITY = 32;
// An emptied write buffer keeps this much room; a larger one gives its memory
// back, so that an idle client holds no batch.
inline constexpr std::size_t KEPT_WRITE_BUFFER_BYTES = 512;
// Bytes one read takes from a client's socket: a burst of lines in one system
// call, while a client held back holds at most this much unread input.
inline constexpr std::size_t READ_CHUNK_BYTES = 16 * 1024;
// Lines queued for one client above which its own input and the join replay
// wait for its writer: a reading client drains far more than this in a moment.
inline constexpr std::size_t OUTGOING_HIGH_WATER = 1'000;
// Local messages published to the clients and not yet written to every one of
// them; past it the message task waits, and with it the senders.
inline constexpr std::size_t LOCAL_MESSAGES_IN_FLIGHT = 1'024;
// Messages one client has typed that the message task has not taken yet;
// past it that client's lines are not read until its turn comes.
inline constexpr std::size_t PENDING_MESSAGES_PER_CLIENT = 16;
// Batches of events handed to the broadcaster and not yet passed to the P2P
// node: enough to ride out a slow moment of the node, few enough that a line's
// broadcast never waits behind a long burst of another client's.
inline constexpr std::size_t BROADCASTS_WAITING = 256;
// Pending local messages the message task takes at once: each client is woken
// once for all of them and the broadcaster takes them in one hand-over.
inline constexpr std::size_t MESSAGE_BATCH = 64;
// A client whose writer could write nothing for this long has stopped reading.
inline constexpr std::chrono::seconds STALLED_READER_TIMEOUT{30};
// Time a connection has to register; idle half-open connections cost descriptors.
inline constexpr std::chrono::seconds REGISTRATION_TIMEOUT{60};
// Pause before a connection with a wrong password is closed, so that guessing
// is slow whatever the speed of the comparison.
inline constexpr std::chrono::seconds WRONG_PASSWORD_DELAY{1};
// Unregistered connections one address may hold at once: far more than the
// clients of one user, few enough that guessing stays slow.
inline constexpr std::size_t MAX_UNREGISTERED_PER_ADDRESS = 64;
// Time a closing connection has to take the lines still queued for it.
inline constexpr std::chrono::seconds CLOSE_FLUSH_TIMEOUT{5};
// Time an accepted connection has to finish its TLS handshake.
inline constexpr std::chrono::seconds TLS_HANDSHAKE_TIMEOUT{30};
// First and longest pause after a failed accept.
inline constexpr std::chrono::milliseconds ACCEPT_BACKOFF_INITIAL{100};
inline constexpr std::chrono::milliseconds ACCEPT_BACKOFF_MAX{1000};

}  // namespace veyd2::irc
