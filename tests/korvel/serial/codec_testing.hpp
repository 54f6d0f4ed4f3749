// Helpers for the codec tables: a value's exact wire form, written as spaced
// hex ("fd 2c 01"), and the refusal of malformed bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/serial/codec.hpp"
#include "support/hex.hpp"

namespace korvel_serial::testing {

using veyd_test::hex;

// value encodes as exactly these bytes (appended after what the buffer held, and
// counted), and these bytes decode back to value, consuming all of them.
template <class T>
void expect_form(const T& value, const Bytes& expected) {
    Bytes out{0xaa};
    const std::size_t count = encode(out, value);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), expected);
    EXPECT_EQ(count, expected.size());

    Cursor in(expected);
    auto decoded = decode<T>(in);
    ASSERT_TRUE(decoded) << decoded.error().debug();
    EXPECT_TRUE(*decoded == value);
    EXPECT_EQ(in.remaining(), 0u);
}

template <class T>
void expect_form(const T& value, std::string_view expected) {
    SCOPED_TRACE(expected);
    expect_form(value, hex(expected));
}

// bytes fail to decode as T with this kind and message.
template <class T>
void expect_failure(std::string_view bytes, korvel::IoErrorKind kind, const std::string& message) {
    SCOPED_TRACE(bytes);
    auto decoded = deserialize<T>(hex(bytes));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), kind);
    EXPECT_EQ(decoded.error().message(), message);
}

}  // namespace korvel_serial::testing
