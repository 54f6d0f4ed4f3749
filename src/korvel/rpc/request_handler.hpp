// The interface between the JSON-RPC server and whoever answers its requests.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "korvel/rpc/jsonrpc.hpp"

namespace korvel::rpc {

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Shared by every connection, so it may run for several requests at once. Every
    // outcome, a refusal included, is a reply: there is no failure result.
    virtual boost::asio::awaitable<JsonResult> handle_request(JsonRequest request) = 0;
};

using RequestHandlerPtr = std::shared_ptr<RequestHandler>;

}  // namespace korvel::rpc
