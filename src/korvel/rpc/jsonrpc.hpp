// The JSON-RPC 2.0 records of the control interface and their text forms.
// Member values are plain JSON values of any kind; only the members of the
// records themselves have a fixed order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvel::rpc {

using Json = nlohmann::json;

// What a client sends. No member is examined by the reader; handlers decide.
struct JsonRequest {
    Json jsonrpc;
    Json id;
    Json method;
    Json params;
};

// The codes of an error reply, each with its default message.
class ErrorCode {
public:
    // Declaration order is fixed.
    enum class Kind : std::uint8_t {
        ParseError, InvalidRequest, MethodNotFound, InvalidParams, InternalError, ServerError,
        RequestIdMismatch,
    };

    static const ErrorCode ParseError;
    static const ErrorCode InvalidRequest;
    static const ErrorCode MethodNotFound;
    static const ErrorCode InvalidParams;
    static const ErrorCode InternalError;
    static const ErrorCode RequestIdMismatch;
    // A server-defined code; its default message is empty.
    static constexpr ErrorCode server_error(std::int64_t code) {
        return ErrorCode(Kind::ServerError, code);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr std::int64_t code() const { return code_; }
    std::string_view default_message() const;

    bool operator==(const ErrorCode&) const = default;

private:
    constexpr ErrorCode(Kind kind, std::int64_t code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::int64_t code_;
};

inline constexpr ErrorCode ErrorCode::ParseError{Kind::ParseError, -32700};
inline constexpr ErrorCode ErrorCode::InvalidRequest{Kind::InvalidRequest, -32600};
inline constexpr ErrorCode ErrorCode::MethodNotFound{Kind::MethodNotFound, -32601};
inline constexpr ErrorCode ErrorCode::InvalidParams{Kind::InvalidParams, -32602};
inline constexpr ErrorCode ErrorCode::InternalError{Kind::InternalError, -32603};
inline constexpr ErrorCode ErrorCode::RequestIdMismatch{Kind::RequestIdMismatch, -32001};

// A successful reply.
struct JsonResponse {
    JsonResponse(Json result, Json id);

    Json jsonrpc;  // always "2.0"
    Json id;
    Json result;
};

// The error member of an error reply.
struct JsonErrorVal {
    std::int64_t code = 0;
    std::string message;
};

// A failed request.
struct JsonError {
    // A given message replaces the code's default, even when it is empty.
    JsonError(ErrorCode code, std::optional<std::string> message, Json id);

    Json jsonrpc;  // always "2.0"
    Json id;
    JsonErrorVal error;
};

// A message without an id.
struct JsonNotification {
    Json jsonrpc;
    Json method;
    Json params;
};

// What a request handler returns; the text form carries no tag.
using JsonResult = std::variant<JsonResponse, JsonError, JsonNotification>;

// Reads one byte range as exactly one request: an object with the four members
// (others ignored, none twice) or an array of exactly four elements, with only
// white space around it and nesting below 128 levels. A failure is the reader's
// description of what went wrong.
std::expected<JsonRequest, std::string> read_request(std::string_view bytes);

// Compact JSON text (no white space, no line end) with the members in record order;
// nested objects have their keys in ascending byte order. Never fails.
std::string to_json_text(const JsonResult& result);
std::string to_json_text(const JsonRequest& request);

}  // namespace korvel::rpc
