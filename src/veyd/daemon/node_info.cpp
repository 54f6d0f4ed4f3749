/*
 * Adapts the P2P node to the interface that the JSON-RPC handler asks for; the shared pointer held
 * here keeps the node alive as long as the adapter.
 */
#include "veyd/daemon/node_info.hpp"

#include <memory>
#include <utility>

namespace veyd2 {

namespace {

class NodeInfo final : public NodeInfoSource {
public:
    explicit NodeInfo(korvel::net::P2pPtr p2p) : p2p_(std::move(p2p)) {}

    asio::awaitable<korvel::rpc::Json> get_info() override { co_return co_await p2p_->get_info(); }

private:
    korvel::net::P2pPtr p2p_;
};

}  // namespace

NodeInfoSourcePtr node_info_of(korvel::net::P2pPtr p2p) { return std::make_shared<NodeInfo>(std::move(p2p)); }

}  // namespace veyd2
