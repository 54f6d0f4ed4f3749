#include "veyd/chat/seen_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace veyd2 {
namespace {

EventHash id_of(std::uint64_t n) {
    EventHash id;
    for (int i = 0; i < 8; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

template <class T>
class SeenSetTest : public ::testing::Test {};

using ItemTypes = ::testing::Types<EventHash, std::uint64_t>;
TYPED_TEST_SUITE(SeenSetTest, ItemTypes);


template <class T>
T make_item(std::uint64_t n) {
    if constexpr (std::is_same_v<T, EventHash>) {
        return id_of(n);
    } else {
        return n * 0x9E3779B97F4A7C15ull;
    }
}

TYPED_TEST(SeenSetTest, SecondPushOfAnItemIsRefused) {
    SeenSet<TypeParam> seen;
    EXPECT_TRUE(seen.push(make_item<TypeParam>(1)));
    EXPECT_FALSE(seen.push(make_item<TypeParam>(1)));
    EXPECT_TRUE(seen.push(make_item<TypeParam>(2)));
    EXPECT_TRUE(seen.contains(make_item<TypeParam>(2)));
    EXPECT_FALSE(seen.contains(make_item<TypeParam>(3)));
}

TYPED_TEST(SeenSetTest, ForgetsTheOldestOnlyPastCapacity) {
    SeenSet<TypeParam> seen;
    for (std::uint64_t n = 0; n < SEEN_CAPACITY; ++n) {
        ASSERT_TRUE(seen.push(make_item<TypeParam>(n)));
    }
    EXPECT_EQ(seen.size(), SEEN_CAPACITY);
    EXPECT_TRUE(seen.contains(make_item<TypeParam>(0)));
    EXPECT_TRUE(seen.push(make_item<TypeParam>(SEEN_CAPACITY)));
    EXPECT_FALSE(seen.contains(make_item<TypeParam>(0)));
    EXPECT_TRUE(seen.contains(make_item<TypeParam>(1)));
    // Forgotten items count as new again; the next oldest goes.
    EXPECT_TRUE(seen.push(make_item<TypeParam>(0)));
    EXPECT_FALSE(seen.contains(make_item<TypeParam>(1)));
    EXPECT_EQ(seen.size(), SEEN_CAPACITY);
}

TYPED_TEST(SeenSetTest, EvictionKeepsEveryRemainingItemFindable) {
    // Several rounds through the ring move index entries back again and again.
    SeenSet<TypeParam> seen;
    const std::uint64_t total = 3 * SEEN_CAPACITY + 17;
    for (std::uint64_t n = 0; n < total; ++n) {
        ASSERT_TRUE(seen.push(make_item<TypeParam>(n)));
    }
    for (std::uint64_t n = total - SEEN_CAPACITY; n < total; ++n) {
        ASSERT_TRUE(seen.contains(make_item<TypeParam>(n))) << n;
    }
    for (std::uint64_t n = 0; n < total - SEEN_CAPACITY; n += 101) {
        ASSERT_FALSE(seen.contains(make_item<TypeParam>(n))) << n;
    }
}

}  // namespace
}  // namespace veyd2
