// Records and tagged enumerations declared with the codec helpers.
#include "korvel/serial/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "korvel/serial/codec_testing.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/sequence.hpp"
#include "korvel/serial/tagged.hpp"
#include "korvel/serial/text.hpp"

namespace korvel_serial {
namespace {

struct Entry {
    std::uint32_t nonce = 0;
    std::string name;
    std::uint64_t confirmations = 7;  // not encoded
    std::array<std::uint8_t, 2> tail{};
    bool operator==(const Entry&) const = default;
};

struct Ping {
    std::uint32_t nonce = 0;
    bool operator==(const Ping&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
using Action = std::variant<Ping, Quit, Entry>;

}  // namespace

// Explicit specialisations must stand in the namespace of the Codec template itself, so the
// unnamed namespace closes before them and opens again after. They also have to come before any
// use that would instantiate Codec for these types.
template <>
struct Codec<Entry> : RecordCodec<Entry, &Entry::nonce, &Entry::name, &Entry::tail> {};
template <>
struct Codec<Ping> : RecordCodec<Ping, &Ping::nonce> {};
template <>
struct Codec<Quit> : RecordCodec<Quit> {};
template <>
struct Codec<Action> : TaggedCodec<Action, "Bad type ID byte for Action"> {};

namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;

TEST(Record, EncodesListedFieldsInOrderAndSkipsTheRest) {
    expect_form(Entry{.nonce = 1, .name = "ab", .tail = {0xee, 0xff}}, "01 00 00 00 02 61 62 ee ff");
    expect_form(Quit{}, "");

    Entry counted;
    counted.confirmations = 99;
    Bytes out;
    const std::size_t count = encode(out, counted);
    EXPECT_EQ(count, out.size());
    // The 99 is never written, so the decoded record holds the 7 of the member's own initialiser.
    EXPECT_EQ(deserialize<Entry>(out)->confirmations, 7u);

    // The smallest record bounds what a sequence of records reserves.
    static_assert(Codec<Entry>::min_size == 4 + 1 + 2);
    // After the count 02 each entry takes seven bytes: four of nonce, one zero length for the
    // empty name, two of tail. Only the first nonce byte of the second entry differs.
    Entry second;
    second.nonce = 2;
    expect_form(std::vector<Entry>{Entry{}, second}, "02 00 00 00 00 00 00 00 02 00 00 00 00 00 00");
}

// The tag is the alternative's index in the variant, Ping 0, Quit 1, Entry 2, so reordering Action
// changes the wire form.
TEST(Tagged, EncodesTagByteThenTheAlternativesFields) {
    expect_form(Action(Ping{5}), "00 05 00 00 00");
    expect_form(Action(Quit{}), "01");
    expect_form(Action(Entry{.name = "a"}), "02 00 00 00 00 01 61 00 00");
}

TEST(Tagged, RejectsUnknownTagsAndTruncatedFields) {
    expect_failure<Action>("03", Other, "Bad type ID byte for Action");
    expect_failure<Action>("ff 00", Other, "Bad type ID byte for Action");
    expect_failure<Action>("", UnexpectedEof, "failed to fill whole buffer");
    expect_failure<Action>("00 05 00", UnexpectedEof, "failed to fill whole buffer");
    // Tag 02 picks Entry: a zero nonce, then a name of one byte. A lone c3 is an unfinished UTF-8
    // sequence, so the name fails before the absent tail is reached.
    expect_failure<Action>("02 00 00 00 00 01 c3", Other, "Invalid UTF-8 for string");
}

}  // namespace
}  // namespace korvel_serial
