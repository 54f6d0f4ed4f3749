/*
 * Writes requests and replies as compact JSON text and fills in the fixed version and the default
 * error messages. Each record is put together by hand from members already turned into text,
 * because a Json object would sort its keys and lose the record order. For a reply, to_json_text
 * picks the writer by the type held in the variant.
 */
#include "korvel/rpc/jsonrpc.hpp"

#include <initializer_list>
#include <utility>

namespace korvel::rpc {

namespace {

constexpr std::string_view kVersion = "2.0";

// Never throws: every string the system puts into a reply is meant as UTF-8, and
// one that is not must not take the connection down.
std::string text(const Json& value) {
    // Invalid UTF-8 is replaced with U+FFFD; valid non-ASCII text is kept unescaped.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Members are already written values, kept in the order given.
std::string object_text(std::initializer_list<std::pair<std::string_view, std::string>> members) {
    // Keys are written as they are, so they must need no JSON escaping. An error member, for
    // example, comes out as {"code":-32700,"message":"Parse error"}.
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // A length above 1 means that a member already follows the opening brace.
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    }
    out += '}';
    return out;
}

struct ResultText {
    std::string operator()(const JsonResponse& r) const {
        return object_text(
            {{"jsonrpc", text(r.jsonrpc)}, {"id", text(r.id)}, {"result", text(r.result)}});
    }
    std::string operator()(const JsonError& e) const {
        // This is already JSON text, so it must not pass through text() again, which would quote
        // it as a string.
        std::string error =
            object_text({{"code", text(e.error.code)}, {"message", text(e.error.message)}});
        return object_text(
            {{"jsonrpc", text(e.jsonrpc)}, {"id", text(e.id)}, {"error", std::move(error)}});
    }
    std::string operator()(const JsonNotification& n) const {
        return object_text(
            {{"jsonrpc", text(n.jsonrpc)}, {"method", text(n.method)}, {"params", text(n.params)}});
    }
};

}  // namespace

std::string_view ErrorCode::default_message() const {
    switch (kind_) {
        case Kind::ParseError: return "Parse error";
        case Kind::InvalidRequest: return "Invalid request";
        case Kind::MethodNotFound: return "Method not found";
        case Kind::InvalidParams: return "Invalid params";
        case Kind::InternalError: return "Internal error";
        case Kind::ServerError: return "";
        case Kind::RequestIdMismatch: return "Request ID mismatch";
    }
    // Reached only by a kind_ outside the enumerators, since each of them returns above.
    return "";
}

JsonResponse::JsonResponse(Json result_value, Json id_value)
    : jsonrpc(kVersion), id(std::move(id_value)), result(std::move(result_value)) {}

JsonError::JsonError(ErrorCode code, std::optional<std::string> message, Json id_value)
    : jsonrpc(kVersion),
      id(std::move(id_value)),
      error{code.code(), message ? std::move(*message) : std::string(code.default_message())} {}

std::string to_json_text(const JsonResult& result) { return std::visit(ResultText{}, result); }

std::string to_json_text(const JsonRequest& r) {
    return object_text({{"jsonrpc", text(r.jsonrpc)},
                        {"id", text(r.id)},
                        {"method", text(r.method)},
                        {"params", text(r.params)}});
}

}  // namespace korvel::rpc
