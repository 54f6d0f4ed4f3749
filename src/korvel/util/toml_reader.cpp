#include "korvel/util/toml_reader.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "korvel/text/text.hpp"
#include "korvel/util/toml_refused_key.hpp"

namespace korvel::util::toml_reader {
namespace {

constexpr std::string_view kRedefinition = "cannot redefine existing";

bool is_bare_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The key path as it would be written in TOML: bare keys as they are,
// others quoted.
std::string key_text(const std::vector<std::string>& key) {
    std::string out;
    for (const std::string& k : key) {
        if (!out.empty()) out += '.';
        out += is_bare_key(k) ? k : text::quoted(k);
    }
    return out;
}

std::string found_text(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + text::quoted(*node.value<std::string_view>());
        case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<std::int64_t>());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", *node.value<double>());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
        case toml::node_type::array: return "array";
        case toml::node_type::table: return "table";
        default: return "datetime";
    }
}

std::string range_text(std::uint64_t max) {
    if (max >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return "a non-negative integer";
    }
    return fmt::format("an integer from 0 to {}", max);
}

std::string_view line_of(std::string_view text, std::uint32_t line) {
    for (std::uint32_t n = 1; n < line; ++n) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) return {};
        text.remove_prefix(nl + 1);
    }
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

ReadError syntax_error(const toml::parse_error& e, std::string_view text) {
    ReadError err{std::string(e.description()), {}, e.source().begin.line, e.source().begin.column};
    if (err.message.find(kRedefinition) != std::string::npos) {
        if (auto key = refused_key(line_of(text, *err.line), *err.column)) {
            err.message = "duplicate field `" + *key + "`";
        }
    }
    return err;
}

}  // namespace

std::string ReadError::display() const {
    std::string out = message;
    if (!key.empty()) out += " for key `" + key_text(key) + "`";
    if (line && column) out += fmt::format(" at line {} column {}", *line, *column);
    return out;
}

Error ReadError::to_error() const {
    const std::string text = display();
    return Error::foreign(ErrorTag::TomlDeserializeError, ForeignFailure{text, text::quoted(text)});
}

bool Value::is_table() const { return node_->is_table(); }
bool Value::is_array() const { return node_->is_array(); }

ReadError Value::error(std::string message) const {
    const auto& begin = node_->source().begin;
    ReadError err{std::move(message), key_, std::nullopt, std::nullopt};
    if (begin.line != 0) {
        err.line = begin.line;
        err.column = begin.column;
    }
    return err;
}

ReadError Value::type_error(std::string_view expected) const {
    return error("invalid type: " + found_text(*node_) + ", expected " + std::string(expected));
}

Read<std::string> Value::string() const {
    if (auto s = node_->value_exact<std::string>()) return std::move(*s);
    return std::unexpected(type_error("a string"));
}

Read<bool> Value::boolean() const {
    if (auto b = node_->value_exact<bool>()) return *b;
    return std::unexpected(type_error("a boolean"));
}

Read<std::uint64_t> Value::unsigned_integer(std::uint64_t max) const {
    auto n = node_->value_exact<std::int64_t>();
    if (!n) return std::unexpected(type_error(range_text(max)));
    if (*n < 0 || static_cast<std::uint64_t>(*n) > max) {
        return std::unexpected(
            error(fmt::format("invalid value: integer `{}`, expected {}", *n, range_text(max))));
    }
    return static_cast<std::uint64_t>(*n);
}

Read<Url> Value::url() const {
    auto s = string();
    if (!s) return std::unexpected(std::move(s.error()));
    auto url = Url::parse(*s);
    if (!url) return std::unexpected(error(url.error().display()));
    return std::move(*url);
}

Read<std::vector<std::string>> Value::strings() const {
    if (!is_array()) return std::unexpected(type_error("an array"));
    std::vector<std::string> out;
    for (const Value& element : elements()) {
        auto s = element.string();
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

Read<std::vector<Url>> Value::urls() const {
    if (!is_array()) return std::unexpected(type_error("an array"));
    std::vector<Url> out;
    for (const Value& element : elements()) {
        auto url = element.url();
        if (!url) return std::unexpected(std::move(url.error()));
        out.push_back(std::move(*url));
    }
    return out;
}

Read<std::vector<std::pair<std::string, Value>>> Value::entries(std::string_view expected) const {
    const toml::table* table = node_->as_table();
    if (table == nullptr) return std::unexpected(type_error(expected));
    std::vector<std::pair<const toml::key*, const toml::node*>> found;
    for (const auto& [k, v] : *table) found.emplace_back(&k, &v);
    // The table is sorted by key; the first failure should be the first one written.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& [k, v] : found) {
        std::vector<std::string> key = key_;
        key.emplace_back(k->str());
        out.emplace_back(std::string(k->str()), Value(v, std::move(key)));
    }
    return out;
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    if (const toml::array* array = node_->as_array()) {
        for (const toml::node& element : *array) out.push_back(Value(&element, key_));
    }
    return out;
}

Read<Document> Document::parse(std::string_view text) {
    try {
        return Document(std::make_shared<const toml::table>(toml::parse(text)));
    } catch (const toml::parse_error& e) {
        return std::unexpected(syntax_error(e, text));
    }
}

Value Document::root() const { return Value(table_.get(), {}); }

Read<void> read_record(const Value& value, const RecordShape& shape, std::span<const Field> fields) {
    const std::string name = "struct " + std::string(shape.name);
    if (value.is_array() && shape.min_array_elements) {
        const auto elements = value.elements();
        if (elements.size() < *shape.min_array_elements || elements.size() > fields.size()) {
            return std::unexpected(value.error(fmt::format(
                "invalid length {}, expected {} with {} element{}", elements.size(), name,
                fields.size(), fields.size() == 1 ? "" : "s")));
        }
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (auto read = fields[i].read(elements[i]); !read) return read;
        }
        return {};
    }
    auto entries = value.entries(name);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const auto& [key, entry] : *entries) {
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const Field& f) { return f.name == key; });
        if (field == fields.end()) continue;
        if (auto read = field->read(entry); !read) return read;
    }
    return {};
}

}  // namespace korvel::util::toml_reader
