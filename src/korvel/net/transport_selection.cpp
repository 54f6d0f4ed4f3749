/*
 * Maps a transport name to the carrier of a peer connection and its optional upgrade to a TLS
 * decision, refusing with an error what neither mapping covers.
 */
#include "korvel/net/transport_selection.hpp"

#include <string>

namespace korvel::net {

Result<PeerCarrier> peer_carrier(const TransportName& name, const Url& url) {
    switch (name.kind()) {
        case TransportName::Kind::Tcp:
            return PeerCarrier::Tcp;
        case TransportName::Kind::Tor:
            return PeerCarrier::Tor;
        case TransportName::Kind::Nym:
        case TransportName::Kind::Unix:
            break;
    }
    return fail(Error(ErrorTag::UnsupportedTransport, std::string(url.scheme())));
}

Result<bool> wants_tls(const TransportName& name) {
    const auto& upgrade = name.upgrade();
    // An upgrade that is present but empty is refused below, not treated as absent.
    if (!upgrade) return false;
    if (*upgrade == "tls") return true;
    return fail(Error(ErrorTag::UnsupportedTransportUpgrade, *upgrade));
}

}  // namespace korvel::net
