// The library's own protocols, registered on a new node's registry.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace korvel::net {

class P2p;
using P2pPtr = std::shared_ptr<P2p>;

// Ping on every channel, address exchange on every kind but seed, the seed
// query on seed channels only, in this order.
boost::asio::awaitable<void> register_default_protocols(P2pPtr p2p);

}  // namespace korvel::net
