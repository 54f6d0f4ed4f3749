// Tunables of the network layer.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvel::net {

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

}  // namespace korvel::net
