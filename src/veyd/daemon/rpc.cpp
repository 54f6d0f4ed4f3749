/*
 * Answers a JSON-RPC request by its method name once its params have proved to be an array;
 * refusals come back as JsonError values that carry the request's id.
 */
#include "veyd/daemon/rpc.hpp"

#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"

namespace veyd2 {

using korvel::rpc::ErrorCode;
using korvel::rpc::Json;
using korvel::rpc::JsonError;
using korvel::rpc::JsonRequest;
using korvel::rpc::JsonResponse;
using korvel::rpc::JsonResult;

asio::awaitable<JsonResult> JsonRpcInterface::handle_request(JsonRequest request) {
    if (!request.params.is_array()) {
        co_return JsonError(ErrorCode::InvalidRequest, std::nullopt, std::move(request.id));
    }
    // The text comes from the client, so it is sanitized before it reaches the log.
    KLOG_DEBUG("RPC", "--> {}", korvel::text::sanitize(korvel::rpc::to_json_text(request)));
    if (request.method == "ping") co_return pong(std::move(request.id), request.params);
    // `request` lives in this coroutine's frame, so the reference to its params stays valid while
    // get_info is suspended.
    if (request.method == "get_info") co_return co_await get_info(std::move(request.id), request.params);
    co_return JsonError(ErrorCode::MethodNotFound, std::nullopt, std::move(request.id));
}

JsonResult JsonRpcInterface::pong(Json id, const Json&) const {
    return JsonResponse("pong", std::move(id));
}

asio::awaitable<JsonResult> JsonRpcInterface::get_info(Json id, const Json&) const {
    co_return JsonResponse(co_await p2p_->get_info(), std::move(id));
}

}  // namespace veyd2
