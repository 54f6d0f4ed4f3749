#include "korvel/util/toml_fields.hpp"

#include <limits>

namespace korvel::util::toml_reader {
namespace {

// A field whose value is read by `read` (a Value member) and stored with `store`.
template <class Reader, class Store>
Field make_field(std::string_view name, Reader read, Store store) {
    return {name, [read, store](const Value& v) -> Read<void> {
                auto got = (v.*read)();
                if (!got) return std::unexpected(std::move(got.error()));
                store(std::move(*got));
                return {};
            }};
}

// Stores into `out` (a Target or an optional Target) an integer that fits Target.
template <class Target, class Out>
Field integer_field(std::string_view name, Out& out) {
    return {name, [&out](const Value& v) -> Read<void> {
                auto n = v.unsigned_integer(std::numeric_limits<Target>::max());
                if (!n) return std::unexpected(std::move(n.error()));
                out = static_cast<Target>(*n);
                return {};
            }};
}

}  // namespace

Field string_field(std::string_view name, std::string& out) {
    return make_field(name, &Value::string, [&out](std::string s) { out = std::move(s); });
}

Field string_field(std::string_view name, std::optional<std::string>& out) {
    return make_field(name, &Value::string, [&out](std::string s) { out = std::move(s); });
}

Field bool_field(std::string_view name, bool& out) {
    return make_field(name, &Value::boolean, [&out](bool b) { out = b; });
}

Field strings_field(std::string_view name, std::vector<std::string>& out) {
    return make_field(name, &Value::strings, [&out](std::vector<std::string> s) { out = std::move(s); });
}

Field url_field(std::string_view name, Url& out) {
    return make_field(name, &Value::url, [&out](Url u) { out = std::move(u); });
}

Field urls_field(std::string_view name, std::vector<Url>& out) {
    return make_field(name, &Value::urls, [&out](std::vector<Url> u) { out = std::move(u); });
}

Field u8_field(std::string_view name, std::uint8_t& out) { return integer_field<std::uint8_t>(name, out); }

Field u32_field(std::string_view name, std::optional<std::uint32_t>& out) {
    return integer_field<std::uint32_t>(name, out);
}

Field u64_field(std::string_view name, std::optional<std::uint64_t>& out) {
    return integer_field<std::uint64_t>(name, out);
}

}  // namespace korvel::util::toml_reader
