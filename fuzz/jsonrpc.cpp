// JSON-RPC request parsing: read_request, and the round trip of what it reads
// through the request's text form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvel/rpc/jsonrpc.hpp"
#include "support/check.hpp"

namespace {

// A field added to JsonRequest has to be compared here too, or its loss in the round trip goes
// unnoticed.
bool same(const korvel::rpc::JsonRequest& a, const korvel::rpc::JsonRequest& b) {
    return a.jsonrpc == b.jsonrpc && a.id == b.id && a.method == b.method && a.params == b.params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto request = korvel::rpc::read_request(bytes);
    if (!request) {
        veyd_fuzz::check(!request.error().empty(), "a refusal says why");
        return 0;
    }
    // The comparisons start from this text and not from the input, which may be spaced or ordered
    // differently and still hold the same request.
    const auto text = korvel::rpc::to_json_text(*request);
    auto again = korvel::rpc::read_request(text);
    // check does not return when the property is broken, so again can be dereferenced below.
    veyd_fuzz::check(again.has_value(), "the text form of a request reads as a request");
    veyd_fuzz::check(same(*again, *request), "the text form reads as the same request");
    veyd_fuzz::check(korvel::rpc::to_json_text(*again) == text, "the text form is stable");
    return 0;
}
