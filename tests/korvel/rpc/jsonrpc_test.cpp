#include "korvel/rpc/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::rpc {
namespace {

JsonRequest read_ok(std::string_view text) {
    auto r = read_request(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
    return r.value_or(JsonRequest{});
}

TEST(JsonRpcText, ResponseIsCompactWithMembersInRecordOrder) {
    EXPECT_EQ(to_json_text(JsonResponse("pong", 1)), R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
}

TEST(JsonRpcText, NestedObjectsHaveTheirKeysInByteOrder) {
    Json result;
    result["state"] = "run";
    result["Z"] = 1;
    result["external_addr"] = "[]";
    result["session_inbound"] = {{"connected", Json::object()}};
    EXPECT_EQ(to_json_text(JsonResponse(result, "x")),
              R"({"jsonrpc":"2.0","id":"x","result":{"Z":1,"external_addr":"[]",)"
              R"("session_inbound":{"connected":{}},"state":"run"}})");
}

TEST(JsonRpcText, StringsAreEscapedOnlyWhereJsonRequires) {
    EXPECT_EQ(to_json_text(JsonResponse("a\"b\\c\n\x01 é/", nullptr)),
              "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":\"a\\\"b\\\\c\\n\\u0001 é/\"}");
}

TEST(JsonRpcText, ErrorRepliesCarryCodeAndMessage) {
    struct Case {
        ErrorCode code;
        std::optional<std::string> message;
        std::string text;
    };
    const Case cases[] = {
        {ErrorCode::ParseError, {}, R"({"code":-32700,"message":"Parse error"})"},
        {ErrorCode::InvalidRequest, {}, R"({"code":-32600,"message":"Invalid request"})"},
        {ErrorCode::MethodNotFound, {}, R"({"code":-32601,"message":"Method not found"})"},
        {ErrorCode::InvalidParams, {}, R"({"code":-32602,"message":"Invalid params"})"},
        {ErrorCode::InternalError, {}, R"({"code":-32603,"message":"Internal error"})"},
        {ErrorCode::server_error(7), {}, R"({"code":7,"message":""})"},
        {ErrorCode::server_error(-9223372036854775807 - 1), {},
         R"({"code":-9223372036854775808,"message":""})"},
        {ErrorCode::RequestIdMismatch, {}, R"({"code":-32001,"message":"Request ID mismatch"})"},
        {ErrorCode::MethodNotFound, "no such thing", R"({"code":-32601,"message":"no such thing"})"},
        {ErrorCode::MethodNotFound, "", R"({"code":-32601,"message":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(JsonError(c.code, c.message, 3)),
                  R"({"jsonrpc":"2.0","id":3,"error":)" + c.text + "}");
    }
}

TEST(JsonRpcText, NotificationHasNoId) {
    EXPECT_EQ(to_json_text(JsonNotification{"2.0", "tick", Json::array({1})}),
              R"({"jsonrpc":"2.0","method":"tick","params":[1]})");
}

TEST(JsonRpcRead, ObjectAndArrayFormsReadTheSameRequest) {
    const auto object =
        read_ok(R"({"params":[1,{"b":2,"a":1}],"method":"ping","id":{"k":null},"jsonrpc":2})");
    const auto array = read_ok(R"([2,{"k":null},"ping",[1,{"a":1,"b":2}]])");
    for (const auto* r : {&object, &array}) {
        EXPECT_EQ(r->jsonrpc, 2);
        EXPECT_EQ(r->id, Json({{"k", nullptr}}));
        EXPECT_EQ(r->method, "ping");
        EXPECT_EQ(r->params, Json::parse(R"([1,{"a":1,"b":2}])"));
    }
    EXPECT_EQ(to_json_text(object), R"({"jsonrpc":2,"id":{"k":null},"method":"ping",)"
                                    R"("params":[1,{"a":1,"b":2}]})");
}

TEST(JsonRpcRead, AcceptsAnyKindOfIdAndIgnoresOtherMembers) {
    for (const char* id : {"null", "\"abc\"", "-5", "1.5", "[1,[2]]", "{\"x\":[]}"}) {
        const std::string text =
            std::string(R"( {"jsonrpc":"2.0","extra":{"deep":[1]},"id":)") + id +
            R"(,"method":"ping","params":[],"extra":0}  )" + "\r\n\t";
        const auto r = read_ok(text);
        EXPECT_EQ(r.id, Json::parse(id)) << text;
        EXPECT_EQ(to_json_text(JsonResponse("pong", r.id)),
                  std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":"pong"})");
    }
}

TEST(JsonRpcRead, EscapedMemberNamesMatchTheirFields) {
    EXPECT_EQ(read_ok(R"({"jsonrpc":1,"\u0069d":4,"method":"m","params":null})").id, 4);
}

TEST(JsonRpcRead, RefusesWhatIsNotExactlyOneRequest) {
    struct Case {
        std::string text;
        std::string description;  // a part of the reader's description
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})";
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","method":"ping","params":[]})", "missing field `id`"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "missing field `params`"},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping","params":[]})", "duplicate field `id`"},
        {R"(["2.0",1,"ping"])", "invalid length 3, expected struct JsonRequest with 4 elements"},
        {R"(["2.0",1,"ping",[],5])", "expected struct JsonRequest with 4 elements"},
        {R"([])", "expected struct JsonRequest with 4 elements"},
        {R"("ping")", "expected struct JsonRequest"},
        {"17", "expected struct JsonRequest"},
        {"null", "expected struct JsonRequest"},
        {ping + ping, "end of input"},
        {ping + "x", "end of input"},
        {ping + std::string(1, '\0'), "NUL byte"},
        {std::string(R"({"jsonrpc":"2.0","id":1,"method":"pi)") + '\0' + R"(ng","params":[]})",
         "NUL byte"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[])", "syntax error"},
        {"", "syntax error"},
        {"  \n", "syntax error"},
        {"{\"jsonrpc\":\"\xff\",\"id\":1,\"method\":\"ping\",\"params\":[]}", "UTF-8"},
    };
    for (const auto& c : cases) {
        const auto r = read_request(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().find(c.description), std::string::npos) << c.text << ": " << r.error();
    }
}

TEST(JsonRpcRead, NestingBelow128LevelsIsRead) {
    // The request's object is level 1; params adds one level per bracket.
    auto request = [](std::size_t levels) {
        const std::size_t brackets = levels - 1;
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" +
               std::string(brackets, '[') + std::string(brackets, ']') + "}";
    };
    EXPECT_TRUE(read_request(request(127)).has_value());
    const auto deep = read_request(request(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();
    EXPECT_FALSE(read_request(std::string(100000, '[')).has_value());
}

}  // namespace
}  // namespace korvel::rpc
