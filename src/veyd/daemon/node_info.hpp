// The P2P node seen through the control methods' narrow interface.
#pragma once

#include "korvel/net/p2p.hpp"
#include "veyd/daemon/rpc.hpp"

namespace veyd2 {

// Answers with the node's own information report; holds the node.
NodeInfoSourcePtr node_info_of(korvel::net::P2pPtr p2p);

}  // namespace veyd2
