// Tunables of the chat-event layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veyd2 {

// Items a seen filter remembers before it forgets the oldest.
inline constexpr std::size_t SEEN_CAPACITY = 65'536;
// Unconfirmed events held at most; the one dated furthest ahead goes first when full.
inline constexpr std::size_t UNREAD_EVENTS_CAPACITY = 65'536;
// Time after its arrival or its writer's timestamp, whichever is earlier, after
// which an unconfirmed event is dropped, in ms.
inline constexpr std::uint64_t UNREAD_EVENT_LIFETIME_MS = 3'600'000;
// Confirmations an unconfirmed event needs beyond this count before it is committed.
inline constexpr std::uint8_t READ_CONFIRMS_TO_COMMIT = 2;
// Events the graph holds at most: recent history for joins and leaf sync, at
// about 1 KiB each a bounded share of memory however much one peer commits.
inline constexpr std::size_t MAX_GRAPH_EVENTS = std::size_t{1} << 18;
// Ids of events pruned for that bound that are remembered, so that their late
// children are still linked and they are not fetched again: as many as the
// seen filters keep.
inline constexpr std::size_t PRUNED_IDS_KEPT = 65'536;
// A leaf this many levels or more above the head is cut off with its branch.
inline constexpr std::uint64_t PRUNE_DEPTH = 300;
// The root moves down only to a fork point at least this many levels below it.
inline constexpr std::uint64_t ROOT_ADVANCE_DEPTH = 300;
// Sealed texts longer than this are never opened: locally written lines are far
// shorter, and base58 decoding is quadratic in the text's length.
inline constexpr std::size_t MAX_SEALED_TEXT_LEN = 8 * 1024;
// Pause of the event sync protocol before each leaf list it sends a peer.
inline constexpr std::chrono::seconds LEAF_SYNC_INTERVAL{2};
// How often the daemon hands the memory it has freed back to the system.
inline constexpr std::chrono::seconds MEMORY_RELEASE_INTERVAL{10};
// Items an "inv" may carry; a longer one ends the channel as a malformed
// packet. Conforming peers send one.
inline constexpr std::size_t MAX_INV_ITEMS = 1'024;
// Ids a "getdata" may name; a node asks for one at a time.
inline constexpr std::size_t MAX_GETDATA_IDS = 1'024;
// Largest encoded event a node takes from a peer: a local client's longest
// line (1,024 bytes), sealed, with its nick and target stays under 2 KiB.
inline constexpr std::size_t MAX_EVENT_BYTES = 4 * 1024;
// Largest "event" payload read off the wire: above MAX_EVENT_BYTES, so that an
// event over that limit still arrives whole and is dropped with its debug line.
inline constexpr std::size_t MAX_EVENT_PAYLOAD = 8 * 1024;
// Leaves one "syncevent" lists: the most recently committed ones. Keeps the
// message far below what a receiver accepts, however wide the graph grows.
inline constexpr std::size_t MAX_SYNC_LEAVES = 4'096;
// Children of a peer's leaf copied from the graph at a time for a leaf-sync
// answer: a leaf may have as many children as the graph holds events.
inline constexpr std::size_t SYNC_ANSWER_BATCH = 256;
// The node's own events that may be on their way to one peer before its "inv"
// for them: what they make the two nodes send each other stays well inside a
// peer's share of an outgoing queue, and 32 per round trip still outpace what
// a peer takes in (with 64, a 100,000-line burst left a few more of its
// events uncommitted at the peer).
inline constexpr std::size_t OWN_EVENTS_IN_FLIGHT = 32;
// A peer's "inv" for an own event that has not come within this is not waited
// for any more (far above a loaded peer's answer time).
inline constexpr std::chrono::seconds OWN_EVENT_ACK_WAIT{1};
// The node's own events kept for peers that have not taken them yet: a burst
// of 100,000 short lines from one client.
inline constexpr std::size_t OWN_EVENTS_KEPT_BYTES = 16 * 1024 * 1024;

// The per-thread encoding buffer of event ids is released when an unusually
// long event has grown it past this.
inline constexpr std::size_t HASH_BUFFER_KEPT_BYTES = 64 * 1024;

}  // namespace veyd2
