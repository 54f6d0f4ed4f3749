/*
 * Feeds small TOML documents to the reader and compares the outcome, mostly the exact error text
 * with its key path, line and column. Helpers reduce a parse, the read of one value and the read
 * of a record to a string, so that most tests are tables of text and result. The two that read
 * values unwrap the parsed document with value(), which throws if the text doesn't parse.
 */
#include "korvel/util/toml_reader.hpp"

#include <gtest/gtest.h>

#include "korvel/util/toml_fields.hpp"

namespace korvel::util::toml_reader {
namespace {

// The display of the failure of parsing `text`, or "" when it parses.
std::string parse_failure(std::string_view text) {
    auto doc = Document::parse(text);
    return doc ? "" : doc.error().display();
}

// The position depends on how the key is repeated. A second `key = value` is reported at its
// value: in `a = 2` that is column 5. A repeated header is reported at its opening bracket, so `
// [ a ]` gives column 3. Where `a.b = 2` follows a plain `a = 1`, it is the start of the key,
// column 1, and the name is the part that clashed.
TEST(TomlParse, NamesTheKeyDefinedTwice) {
    struct Case {
        const char* text;
        const char* display;
    };
    // Columns count characters, not bytes: six characters but seven UTF-8 bytes stand before the 2
    // in `"é" = 2`, and column 7 is expected. That row also needs keys to be compared after their
    // escapes are resolved. The string `=,{` in the inline table checks that signs inside quotes
    // are not taken for structure.
    const Case cases[] = {
        {"a = 1\na = 2\n", "duplicate field `a` at line 2 column 5"},
        {"[net]\nseeds = []\nseeds = []\n", "duplicate field `seeds` at line 3 column 9"},
        {"[net]\n[net]\n", "duplicate field `net` at line 2 column 1"},
        {"  [a]\n  [ a ]\n", "duplicate field `a` at line 2 column 3"},
        {"[channels.\"#dev\"]\n[channels.\"#dev\"]\n", "duplicate field `#dev` at line 2 column 1"},
        {"[channels.\"#dev\"]\ntopic = \"a\"\ntopic = \"b\"\n",
         "duplicate field `topic` at line 3 column 9"},
        {"a.b = 1\na.b = 2\n", "duplicate field `b` at line 2 column 7"},
        {"\"a b\" = 1\n\"a b\" = 2\n", "duplicate field `a b` at line 2 column 9"},
        {"'x.y' = 1\n'x.y' = 2\n", "duplicate field `x.y` at line 2 column 9"},
        {"\"\\u00e9\" = 1\n\"é\" = 2\n", "duplicate field `é` at line 2 column 7"},
        {"t = { s = \"=,{\", a = 1, a = 2 }\n", "duplicate field `a` at line 1 column 29"},
        {"a = 1\na.b = 2\n", "duplicate field `a` at line 2 column 1"},
        {"[a]\nb.c = 1\n[a.b]\n", "duplicate field `b` at line 3 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_failure(c.text), c.display) << c.text;
}

TEST(TomlParse, ReportsOtherSyntaxErrorsWithTheirPosition) {
    // The value is absent, so the error stands at the line break after `a = `, column 5. Only one
    // word of the message is checked, which leaves the rest of its wording free.
    const std::string failure = parse_failure("a = \n");
    EXPECT_NE(failure.find("expected"), std::string::npos) << failure;
    EXPECT_TRUE(failure.ends_with(" at line 1 column 5")) << failure;
    EXPECT_EQ(parse_failure(""), "");
}

// Reads the value of key `v` of `text` with `read`, as a display text.
template <class Read>
std::string read_v(std::string_view text, Read read) {
    // Only the first entry is read, so `v` has to come first in the text, and at(0) throws when
    // there are no entries. The value itself is dropped.
    auto doc = Document::parse(text).value();
    auto entries = doc.root().entries("a map").value();
    const auto result = read(entries.at(0).second);
    return result ? "ok" : result.error().display();
}

TEST(TomlValue, ReadsTheTypeItIsAskedFor) {
    struct Case {
        const char* text;
        std::function<Read<void>(const Value&)> read;
        const char* display;
    };
    // The readers return different types; the lambda drops the value and passes on the error, so
    // that they fit the one signature of the `read` field.
    auto as = [](auto member) {
        return [member](const Value& v) -> Read<void> {
            auto r = (v.*member)();
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // The bound shapes the message: 255 gives `from 0 to 255`, but UINT64_MAX gives `a
    // non-negative integer`.
    auto up_to = [](std::uint64_t max) {
        return [max](const Value& v) -> Read<void> {
            auto r = v.unsigned_integer(max);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // A bad array element is reported at its own column, not at the bracket: in `v = ["a", 2]` the
    // 2 is in column 11. The key stays `v`, without an index.
    const Case cases[] = {
        {"v = \"x\"", as(&Value::string), "ok"},
        {"v = 5", as(&Value::string), "invalid type: integer `5`, expected a string for key `v` at line 1 column 5"},
        {"v = \"yes\"", as(&Value::boolean),
         "invalid type: string \"yes\", expected a boolean for key `v` at line 1 column 5"},
        {"v = 1.5", as(&Value::boolean), "invalid type: floating point `1.5`, expected a boolean for key `v` at line 1 column 5"},
        {"v = +5", up_to(255), "ok"},
        {"v = 255", up_to(255), "ok"},
        {"v = 256", up_to(255),
         "invalid value: integer `256`, expected an integer from 0 to 255 for key `v` at line 1 column 5"},
        {"v = -1", up_to(4294967295),
         "invalid value: integer `-1`, expected an integer from 0 to 4294967295 for key `v` at line 1 column 5"},
        {"v = 4294967296", up_to(4294967295),
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 for key `v` at line 1 column 5"},
        {"v = 9223372036854775807", up_to(UINT64_MAX), "ok"},
        {"v = -1", up_to(UINT64_MAX),
         "invalid value: integer `-1`, expected a non-negative integer for key `v` at line 1 column 5"},
        {"v = true", up_to(255), "invalid type: boolean `true`, expected an integer from 0 to 255 for key `v` at line 1 column 5"},
        {"v = \"tcp://h:1\"", as(&Value::url), "ok"},
        {"v = \"127.0.0.1:1\"", as(&Value::url), "relative URL without a base for key `v` at line 1 column 5"},
        {"v = [\"a\", \"b\"]", as(&Value::strings), "ok"},
        {"v = \"a\"", as(&Value::strings), "invalid type: string \"a\", expected an array for key `v` at line 1 column 5"},
        {"v = [\"a\", 2]", as(&Value::strings), "invalid type: integer `2`, expected a string for key `v` at line 1 column 11"},
        {"v = [\"tcp://h:1\", \"1.2.3.4:5\"]", as(&Value::urls), "relative URL without a base for key `v` at line 1 column 19"},
        {"[v]", as(&Value::string), "invalid type: table, expected a string for key `v` at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_v(c.text, c.read), c.display) << c.text;
}

TEST(TomlValue, EntriesComeInTheOrderWritten) {
    // Sorted keys would be alpha, mid, zeta, so this text tells the written order from a sorted
    // one.
    auto doc = Document::parse("zeta = 1\nalpha = 2\n[mid]\n").value();
    const auto entries = doc.root().entries("a map").value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

TEST(TomlValue, KeyPathsOfNestedValuesAreQuotedWhereNeeded) {
    auto doc = Document::parse("[outer.\"#in ner\"]\nleaf = 1\n").value();
    auto outer = doc.root().entries("a map").value().at(0).second;
    // Each level is reached through the first entry of the one above. Only the key with `#` and a
    // space gets quotes in the path.
    auto inner = outer.entries("a map").value().at(0).second;
    auto leaf = inner.entries("a map").value().at(0).second;
    EXPECT_EQ(leaf.string().error().display(),
              "invalid type: integer `1`, expected a string for key `outer.\"#in ner\".leaf` at line 2 column 8");
}

struct Pair {
    std::optional<std::string> first;
    bool second = false;
};

std::string read_pair(std::string_view text, RecordShape shape) {
    auto doc = Document::parse(text).value();
    Pair pair;
    // The fields are bound to the members of `pair`, which the read fills in. Their order matters
    // for the array form: element 0 goes to `first`, element 1 to `second`.
    const Field fields[] = {string_field("first", pair.first), bool_field("second", pair.second)};
    auto read = read_record(doc.root().entries("a map").value().at(0).second, shape, fields);
    if (!read) return read.error().display();
    return pair.first.value_or("(none)") + (pair.second ? " true" : " false");
}

TEST(TomlRecord, ReadsATableOrTheArrayForm) {
    const RecordShape table_only{.name = "Pair"};
    const RecordShape with_array{.name = "Pair", .min_array_elements = 1};
    struct Case {
        const char* text;
        RecordShape shape;
        const char* result;
    };
    // With a minimum of 1, one or two elements pass; 0 and 3 are refused, and both messages name
    // the full count of 2. Without a minimum an array is a type error. The unknown key `other` is
    // skipped. A bad table field is reported under `v.second`, a bad array element under `v`
    // alone.
    const Case cases[] = {
        {"v = {}", table_only, "(none) false"},
        {"v = { first = \"a\", other = [1, {}], second = true }", table_only, "a true"},
        {"v = [\"a\"]", with_array, "a false"},
        {"v = [\"a\", true]", with_array, "a true"},
        {"v = []", with_array, "invalid length 0, expected struct Pair with 2 elements for key `v` at line 1 column 5"},
        {"v = [\"a\", true, 3]", with_array,
         "invalid length 3, expected struct Pair with 2 elements for key `v` at line 1 column 5"},
        {"v = [1]", with_array, "invalid type: integer `1`, expected a string for key `v` at line 1 column 6"},
        {"v = [\"a\"]", table_only, "invalid type: array, expected struct Pair for key `v` at line 1 column 5"},
        {"v = 3", with_array, "invalid type: integer `3`, expected struct Pair for key `v` at line 1 column 5"},
        {"v = { second = \"no\" }", table_only,
         "invalid type: string \"no\", expected a boolean for key `v.second` at line 1 column 16"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_pair(c.text, c.shape), c.result) << c.text;
}

TEST(TomlError, BecomesTomlDeserializeError) {
    const ReadError failure{"duplicate field `a`", {}, 2, 5};
    const Error error = failure.to_error();
    EXPECT_EQ(error.tag(), ErrorTag::TomlDeserializeError);
    EXPECT_EQ(error.display(), "duplicate field `a` at line 2 column 5");
    EXPECT_EQ(error.debug(), "TomlDeserializeError(\"duplicate field `a` at line 2 column 5\")");
}

}  // namespace
}  // namespace korvel::util::toml_reader
