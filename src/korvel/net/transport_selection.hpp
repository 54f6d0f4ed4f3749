// The one rule that picks the transport of a peer connection by its name, for
// dialing and for listening alike, and decides whether TLS goes over it.
#pragma once

#include <cstdint>

#include "korvel/error/error.hpp"
#include "korvel/net/transport/transport_name.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

// What carries the bytes of a peer connection.
enum class PeerCarrier : std::uint8_t { Tcp, Tor };

// Tcp and Tor carry peer connections; Nym and Unix are refused with
// UnsupportedTransport carrying the URL's scheme.
Result<PeerCarrier> peer_carrier(const TransportName& name, const Url& url);

// Whether the TLS layer goes over the stream: false without an upgrade, true
// for "tls", UnsupportedTransportUpgrade carrying any other upgrade text.
Result<bool> wants_tls(const TransportName& name);

}  // namespace korvel::net
