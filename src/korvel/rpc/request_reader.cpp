// Reading one request. The reader is strict where the library is lenient: it
// refuses duplicate members, deep nesting and a NUL byte (which the library
// would take for the end of the input).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvel/rpc/constants.hpp"
#include "korvel/rpc/jsonrpc.hpp"

namespace korvel::rpc {

namespace {

// The index of a name here is also its index in seen_, and take reads the elements of the array
// form in this same order.
constexpr std::array<std::string_view, 4> kFields = {"jsonrpc", "id", "method", "params"};

std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i] == key) return i;
    }
    return std::nullopt;
}

std::string kind_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        default: return "value";
    }
}

// Builds the document like the library's own DOM builder, and checks the
// request's shape as the events arrive.
class RequestSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Each event returns true to go on; false makes sax_parse stop and return false.
    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(number_integer_t v) { return value(v); }
    bool number_unsigned(number_unsigned_t v) { return value(v); }
    bool number_float(number_float_t v, const string_t&) { return value(v); }
    bool string(string_t& v) { return value(std::move(v)); }
    bool binary(binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        // Depth 1 means a member of the request object itself; an object inside the array form is
        // at depth 2. Only the four known names are checked for duplicates; any other repeated key
        // keeps its last value.
        if (stack_.size() == 1) {
            if (auto i = field_index(k)) {
                if (seen_[*i]) return refuse(fmt::format("duplicate field `{}`", kFields[*i]));
                seen_[*i] = true;
            }
        }
        member_ = &(*stack_.back())[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The library's texts start with "[json.exception.parse_error.101] ".
        std::string_view what = e.what();
        if (auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        return refuse(std::string(what));
    }

    std::expected<JsonRequest, std::string> take(bool parsed) {
        if (!parsed) return std::unexpected(error_.empty() ? "invalid JSON" : error_);
        // A successful parse means that close has accepted the root, so an object has all four
        // names and an array exactly four elements, and the indexing below finds each of them.
        if (root_.is_object()) {
            auto& o = root_;
            return JsonRequest{std::move(o["jsonrpc"]), std::move(o["id"]), std::move(o["method"]),
                               std::move(o["params"])};
        }
        auto& a = root_;
        return JsonRequest{std::move(a[0]), std::move(a[1]), std::move(a[2]), std::move(a[3])};
    }

private:
    bool refuse(std::string description) {
        if (error_.empty()) error_ = std::move(description);
        return false;
    }

    bool value(Json v) {
        // An empty stack means that the scalar is the whole document: a bare 5 is refused with
        // "invalid type: integer `5`, expected struct JsonRequest".
        if (stack_.empty()) {
            return refuse(fmt::format("invalid type: {}, expected struct JsonRequest", kind_text(v)));
        }
        place(std::move(v));
        return true;
    }

    // Stores a value in the innermost open container and returns its address there, which open
    // pushes for a nested container. Addresses on the stack stay valid because an array grows only
    // while it is the innermost: the children it may move are already closed.
    Json* place(Json v) {
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool open(Json container) {
        // The request's own object or array is the first level.
        if (stack_.size() + 1 >= kMaxRequestNesting) {
            return refuse(fmt::format("recursion limit of {} levels exceeded", kMaxRequestNesting));
        }
        if (stack_.empty()) {
            root_ = std::move(container);
            stack_.push_back(&root_);
        } else {
            stack_.push_back(place(std::move(container)));
        }
        return true;
    }

    bool close() {
        // Open and close events are balanced, so the stack is not empty here. Once this empties
        // it, the root is complete and its shape is checked.
        stack_.pop_back();
        if (!stack_.empty()) return true;
        if (root_.is_array()) {
            if (root_.size() != kFields.size()) {
                return refuse(fmt::format(
                    "invalid length {}, expected struct JsonRequest with 4 elements", root_.size()));
            }
            return true;
        }
        // Names are checked in kFields order, so {"id":1} is refused for the missing jsonrpc
        // first.
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (!seen_[i]) return refuse(fmt::format("missing field `{}`", kFields[i]));
        }
        return true;
    }

    Json root_;
    // The open containers from the root inward. They point into root_, so this object must not be
    // moved or copied during a parse.
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
    std::array<bool, 4> seen_{};
    std::string error_;
};

}  // namespace

std::expected<JsonRequest, std::string> read_request(std::string_view bytes) {
    // A NUL byte is never valid JSON: not as white space, not raw inside a string.
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(fmt::format("invalid JSON: NUL byte at offset {}", nul));
    }
    RequestSax sax;
    // sax_parse is strict by default: anything but white space after the first value is an error.
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &sax);
    return sax.take(parsed);
}

}  // namespace korvel::rpc
