// A typed reader over parsed TOML for the configuration records: every value
// is read as the type its field wants, and every failure names the problem,
// the key path and, where known, the line and column.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/url/url.hpp"

namespace toml {
inline namespace v3 {
class node;
class table;
}  // namespace v3
}  // namespace toml

namespace korvel::util::toml_reader {

struct ReadError {
    // "duplicate field `seeds`", "invalid type: string \"yes\", expected a boolean", ...
    std::string message;
    // Keys from the document root to the failing value; empty for syntax errors.
    std::vector<std::string> key;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;

    // "<message> for key `net.seeds` at line 3 column 9"
    std::string display() const;
    // TomlDeserializeError carrying this failure.
    Error to_error() const;
};

template <class T>
using Read = std::expected<T, ReadError>;

// One value of a parsed document with the key path that leads to it. It
// points into its Document, which must outlive it.
class Value {
public:
    bool is_table() const;
    bool is_array() const;

    Read<std::string> string() const;
    Read<bool> boolean() const;
    // A TOML integer from 0 to `max`.
    Read<std::uint64_t> unsigned_integer(std::uint64_t max) const;
    // A string that parses as an absolute URL.
    Read<Url> url() const;
    Read<std::vector<std::string>> strings() const;
    Read<std::vector<Url>> urls() const;

    // The entries of a table in the order they are written; anything else
    // fails with a type error that names `expected` ("a map").
    Read<std::vector<std::pair<std::string, Value>>> entries(std::string_view expected) const;
    // The elements of an array in order; empty for anything else.
    std::vector<Value> elements() const;

    // Failures located at this value.
    ReadError error(std::string message) const;
    ReadError type_error(std::string_view expected) const;

private:
    friend class Document;
    Value(const toml::node* node, std::vector<std::string> key) : node_(node), key_(std::move(key)) {}
    const toml::node* node_;
    std::vector<std::string> key_;
};

class Document {
public:
    // A text that is not TOML, or that defines a key twice, fails here.
    static Read<Document> parse(std::string_view text);
    Value root() const;

private:
    explicit Document(std::shared_ptr<const toml::table> table) : table_(std::move(table)) {}
    std::shared_ptr<const toml::table> table_;
};

// One field of a record: its key and how its value is read into the record.
struct Field {
    std::string_view name;
    std::function<Read<void>(const Value&)> read;
};

// How a record may be written besides a table.
struct RecordShape {
    std::string_view name;  // "ChannelInfo": errors say "struct ChannelInfo"
    // When set, the record may also be an array of its field values in field
    // order, of at least this many elements.
    std::optional<std::size_t> min_array_elements{};
};

// Reads a record: each key of a table that names a field is read by it and
// other keys are passed over; or the array form. Absent fields are left as
// the caller initialised them.
Read<void> read_record(const Value& value, const RecordShape& shape, std::span<const Field> fields);

}  // namespace korvel::util::toml_reader
