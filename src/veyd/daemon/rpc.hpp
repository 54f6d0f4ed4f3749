// The daemon's JSON-RPC methods: "ping" and "get_info".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

#include "korvel/rpc/jsonrpc.hpp"
#include "korvel/rpc/request_handler.hpp"
#include "korvel/url/url.hpp"

namespace veyd2 {

namespace asio = boost::asio;

// What the control methods need of the P2P node: its information report.
class NodeInfoSource {
public:
    virtual ~NodeInfoSource() = default;
    virtual asio::awaitable<korvel::rpc::Json> get_info() = 0;
};
using NodeInfoSourcePtr = std::shared_ptr<NodeInfoSource>;

// Shared by every connection of the server; holds nothing mutable, so requests
// may run at once. Everything else than the two methods is refused.
class JsonRpcInterface final : public korvel::rpc::RequestHandler {
public:
    JsonRpcInterface(korvel::Url rpc_listen, NodeInfoSourcePtr p2p)
        : rpc_listen_(std::move(rpc_listen)), p2p_(std::move(p2p)) {}

    // Params that are not an array: InvalidRequest. An unknown method (or one that
    // is not a string): MethodNotFound. The reply's id is the request's.
    asio::awaitable<korvel::rpc::JsonResult> handle_request(
        korvel::rpc::JsonRequest request) override;

    korvel::rpc::JsonResult pong(korvel::rpc::Json id, const korvel::rpc::Json& params) const;
    asio::awaitable<korvel::rpc::JsonResult> get_info(korvel::rpc::Json id,
                                                      const korvel::rpc::Json& params) const;

private:
    korvel::Url rpc_listen_;  // where the server that uses this handler listens
    NodeInfoSourcePtr p2p_;
};

}  // namespace veyd2
