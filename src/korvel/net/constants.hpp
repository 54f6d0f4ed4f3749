// Tunables of the network layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvel::net {

// Defaults of the network settings that the configuration leaves unset.
// Outbound connection slots.
inline constexpr std::uint32_t kDefaultOutboundConnections = 0;
// Connection attempts per manual peer; 0 means no limit.
inline constexpr std::uint32_t kDefaultManualAttemptLimit = 0;
// Time-out of one seed query.
inline constexpr std::uint32_t kDefaultSeedQueryTimeoutSeconds = 8;
// Time-out of one dial, and the manual session's pause before dialing again.
inline constexpr std::uint32_t kDefaultConnectTimeoutSeconds = 10;
// Time-out of the version handshake.
inline constexpr std::uint32_t kDefaultChannelHandshakeSeconds = 4;
// Pause between keep-alive pings.
inline constexpr std::uint32_t kDefaultChannelHeartbeatSeconds = 10;
// Pause of an outbound slot after its connection ends, before it looks again.
inline constexpr std::uint64_t kDefaultOutboundRetrySeconds = 1200;

// Transports.
// Listen backlog of the TCP transports that the acceptor and the connector make.
inline constexpr std::int32_t kPeerTransportBacklog = 1024;
// First pause of an accept loop after a failed accept; it doubles with every further failure.
inline constexpr std::chrono::milliseconds kAcceptBackoffInitial{100};
// Longest pause of an accept loop between two accept attempts.
inline constexpr std::chrono::milliseconds kAcceptBackoffMax{1000};
// Idle time before the first TCP keep-alive probe on sockets of the TCP transport.
inline constexpr std::chrono::seconds kTcpKeepaliveIdle{20};
// Idle time before the first TCP keep-alive probe on the Tor transport's listening sockets.
inline constexpr std::chrono::seconds kTorKeepaliveIdle{30};
// Listen backlog of the Tor transport's listeners.
inline constexpr std::int32_t kTorListenBacklog = 1024;
// Bound on a TLS server handshake when the listener's owner gives none.
inline constexpr std::chrono::seconds kDefaultTlsHandshakeTimeout{4};
// Validity of the self-signed certificate made for every TLS upgrade.
inline constexpr std::chrono::hours kTlsCertificateValidity{24 * 365};
// Bound on the local SOCKS5 proxy's greeting and authentication replies.
inline constexpr std::chrono::seconds kSocks5ReplyTimeout{30};
// Bound on connecting to the Tor control port.
inline constexpr std::chrono::seconds kTorControlConnectTimeout{10};
// Bound on writing the onion-service request to the Tor control port.
inline constexpr std::chrono::seconds kTorControlWriteTimeout{2};
// The control reply is complete once the port has been silent this long.
inline constexpr std::chrono::seconds kTorControlReadIdle{1};

// Packet framing and the channel.
// Longest command name a packet may declare; ours are at most 9 bytes ("syncevent").
inline constexpr std::uint64_t kMaxCommandLength = 255;
// Largest payload any command may declare: "syncevent", whose receiver keeps only a prefix of it.
inline constexpr std::uint64_t kMaxPayloadLength = 32ull * 1024 * 1024;
// Payload cap of a command without one of its own: unknown commands, and "getaddr", which carries nothing.
inline constexpr std::uint64_t kDefaultPayloadCap = 64 * 1024;
// Bytes of the longest VarInt, the count in front of a list.
inline constexpr std::size_t kMaxVarIntSize = 9;
// Payload cap of "version" and "verack": a node id or an app version, refused over 256 bytes.
inline constexpr std::size_t kVersionPayloadCap = 512;
// Payload cap of "ping" and "pong": a 4-byte nonce, and room for what an older peer may add.
inline constexpr std::size_t kPingPayloadCap = 8;
// Payload cap of "addr" and "extaddr": 1,000 addresses (all one message is read for) of ~500 bytes.
inline constexpr std::size_t kAddrsPayloadCap = 512 * 1024;
// A payload buffer grows by at most this much (or doubles) ahead of the bytes that arrived.
inline constexpr std::size_t kPayloadReadChunk = 64 * 1024;
// Bytes a channel reads ahead from its connection, so small fields cost no read each.
inline constexpr std::size_t kChannelReadBuffer = 16 * 1024;
// Payloads up to this size leave in the same write as their frame header.
inline constexpr std::size_t kCoalescedPayload = 16 * 1024;
// Entries the traffic log of a channel keeps between two information queries; the oldest go first.
inline constexpr std::size_t kChannelTrafficLogCap = 10'000;
// A frame begun must be complete after this much time spent waiting for the peer's bytes.
inline constexpr std::chrono::seconds kFrameTimeout{60};
// Packets queued towards one peer; with the byte bound, what a peer that stops reading can make us hold.
inline constexpr std::size_t kOutgoingQueuePackets = 1'024;
// Bytes queued towards one peer; above our largest packet (4,096 leaves), far below a node's memory / peers.
inline constexpr std::size_t kOutgoingQueueBytes = 256 * 1024;
// A peer that takes nothing from its full outgoing queue for this long is cut off.
inline constexpr std::chrono::seconds kOutgoingStallTimeout{5};
// Packets and bytes of one peer's outgoing queue that one peer's source may take
// (a quarter): a flood relayed from one peer leaves the rest to the others, whose
// messages wait behind at most this much of it.
inline constexpr std::size_t kOutgoingSharePackets = kOutgoingQueuePackets / 4;
inline constexpr std::size_t kOutgoingShareBytes = kOutgoingQueueBytes / 4;
// A payload that keeps more than this (syncevent, addr, extaddr) takes its
// size from the node's large-payload budget while it is read and decoded.
inline constexpr std::size_t kLargePayload = 64 * 1024;
// Large payloads held at once by the whole node, read or decoded: 128 peers
// with 512 KiB "addr" payloads in flight would hold 64 MiB, several times
// that when queued; this keeps them well inside a node's 160 MiB.
inline constexpr std::size_t kLargePayloadBudget = 32 * 1024 * 1024;
// Decoded messages queued for one subscription before the receive loop waits (back-pressure).
inline constexpr std::size_t kMessageQueueMessages = 16;
// Payload bytes queued for one subscription before the receive loop waits; one larger message still goes.
inline constexpr std::size_t kMessageQueueBytes = 64 * 1024;
// Shortest wait for room in a full subscription queue (else the heartbeat time): a burst is no fault.
inline constexpr std::chrono::seconds kMinDeliveryWait{1};

// Hosts store, address exchange and broadcasts.
// Most peer URLs the hosts store keeps; a new URL beyond it replaces a random one.
inline constexpr std::size_t kHostsMaxAddrs = 10'000;
// Most URLs kept from one "addr" or "extaddr" message (while decoding); the rest is dropped.
inline constexpr std::size_t kMaxAddrsPerMessage = 1'000;
// Most URLs sent in one "addr" reply to a "getaddr" (a random subset).
inline constexpr std::size_t kMaxAddrsPerReply = 1'000;
// Threads that run blocking host-name look-ups, away from the executor.
inline constexpr std::size_t kResolverThreads = 2;

// Inbound peers, handshake texts, address replies and retry pauses.
// Inbound peers at once over every listener: what strangers may hold of our
// memory, descriptors and broadcast time.
inline constexpr std::size_t kMaxInboundPeers = 128;
// Inbound peers at once from one IP address: room for a few nodes behind one
// address, while one host cannot take every inbound place.
inline constexpr std::size_t kMaxInboundPeersPerIp = 8;
// Longest node id ("version") or application version ("verack") a handshake
// accepts; honest ones are a few dozen bytes, and both are kept and shown.
inline constexpr std::size_t kMaxHandshakeText = 256;
// Longest URL the hosts store keeps: well above a 253-byte host name with its
// scheme and port, so that the bounded store is also bounded in bytes.
inline constexpr std::size_t kMaxHostUrlLength = 512;
// Shortest pause of a loop between two connection attempts, whatever the
// settings say: a pause of 0 would spin a core and flood the log.
inline constexpr std::chrono::milliseconds kMinRetryPause{100};

}  // namespace korvel::net
