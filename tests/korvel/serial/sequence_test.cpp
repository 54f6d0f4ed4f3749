#include "korvel/serial/sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/serial/codec_testing.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/text.hpp"
#include "korvel/serial/url_codec.hpp"

namespace korvel_serial {
namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;
using veyd_test::hex;

using Hash = std::array<std::uint8_t, 32>;

// The bytes held through a CountingAllocator on this thread: a measure of
// what a decoder reserves that does not depend on timing.
struct HeldBytes {
    std::size_t now = 0;
    std::size_t peak = 0;
};
thread_local HeldBytes held;

template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    explicit CountingAllocator(const CountingAllocator<U>&) {}
    T* allocate(std::size_t n) {
        held.now += n * sizeof(T);
        held.peak = std::max(held.peak, held.now);
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        held.now -= n * sizeof(T);
        std::allocator<T>{}.deallocate(p, n);
    }
    bool operator==(const CountingAllocator&) const = default;
};

TEST(Sequence, EncodesCountThenElements) {
    expect_form(std::vector<std::uint32_t>{}, "00");
    expect_form(std::vector<std::uint32_t>{1, 0x0a0b0c0d}, "02 01 00 00 00 0d 0c 0b 0a");
    expect_form(std::vector<std::string>{"a", ""}, "02 01 61 00");

    Hash first{};
    first.fill(0x11);
    const std::vector<Hash> hashes{first, Hash{}};
    Bytes expected(1 + 2 * 32, 0x00);
    expected[0] = 0x02;
    std::fill_n(expected.begin() + 1, 32, 0x11);
    expect_form(hashes, expected);
}

// A count of 2^62 with a short tail: reserving for the count would abort under
// the address sanitizer (or throw), so these also prove the reservation is bounded.
TEST(Sequence, CountBeyondTheInputFailsAsEndOfInput) {
    constexpr const char* kHugeCount = "ff 00 00 00 00 00 00 00 40";
    const std::string tail = std::string(kHugeCount) + " 01 61 02 62";
    expect_failure<std::vector<std::uint8_t>>(tail, UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::vector<std::string>>(tail, UnexpectedEof, "failed to fill whole buffer");
    expect_failure<std::vector<Hash>>(tail, UnexpectedEof, "failed to fill whole buffer");
}

// A count far beyond the input, then 1 MiB whose first element already fails
// (an empty text is no URL): all the decoder held was the room it reserved
// for the count, and that room is bounded in bytes by the input.
TEST(Sequence, ReservesNoMoreMemoryThanTheInputIsLong) {
    using Urls = std::vector<korvel::Url, CountingAllocator<korvel::Url>>;
    Bytes payload = serialize(VarInt{0xffff'ffff});
    payload.resize(payload.size() + (std::size_t{1} << 20), 0x00);
    held = {};
    EXPECT_FALSE(deserialize<Urls>(payload).has_value());
    EXPECT_GT(held.peak, 0u);
    EXPECT_LE(held.peak, payload.size());
    EXPECT_EQ(held.now, 0u);
}

TEST(Sequence, ACappedDecodeKeepsTheFirstElementsAndStillReadsTheRest) {
    const Bytes four = hex("04 01 61 01 62 01 63 01 64 ff");
    Cursor in(four);
    auto kept = decode_sequence<std::string>(in, 2);
    ASSERT_TRUE(kept) << kept.error().debug();
    EXPECT_EQ(*kept, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kept->capacity(), 2u);
    EXPECT_EQ(in.remaining(), 1u);

    // An element past the cap is read as strictly as the kept ones.
    const Bytes bad_third = hex("03 01 61 01 62 02 c3 28");
    Cursor broken(bad_third);
    auto failed = decode_sequence<std::string>(broken, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Invalid UTF-8 for string");
}

TEST(Sequence, FailsWithTheFirstFailingElement) {
    // The second 32-byte element has only 31 bytes.
    expect_failure<std::vector<Hash>>("02" + std::string(64, '0') + std::string(62, '0'), UnexpectedEof,
                                      "failed to fill whole buffer");
    // Elements are read in turn, so a bad element ahead of a count beyond the input
    // reports its own failure.
    expect_failure<std::vector<std::string>>("ff 00 00 00 00 00 00 00 40 01 61 02 c3 28", Other,
                                             "Invalid UTF-8 for string");
}

}  // namespace
}  // namespace korvel_serial
