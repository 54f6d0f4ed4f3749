#include "korvel/net/protocol/mod/register_default_protocols.hpp"

#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_address.hpp"
#include "korvel/net/protocol/protocol_ping.hpp"
#include "korvel/net/protocol/protocol_seed.hpp"

namespace korvel::net {

// Every bit but the seed kind's, including the bits above the four kinds.
constexpr SessionKindMask kAllButSeed = ~SESSION_KIND_SEED;
static_assert(kAllButSeed == 0xFFFFFFF7);

boost::asio::awaitable<void> register_default_protocols(P2pPtr p2p) {
    auto& registry = p2p->protocol_registry();
    co_await registry.register_protocol(SESSION_KIND_ALL, &ProtocolPing::init);
    co_await registry.register_protocol(kAllButSeed, &ProtocolAddress::init);
    co_await registry.register_protocol(SESSION_KIND_SEED, &ProtocolSeed::init);
}

}  // namespace korvel::net
