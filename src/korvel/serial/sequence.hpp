// Sequences: the VarInt element count, then every element in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "korvel/serial/codec.hpp"
#include "korvel/serial/varint.hpp"

namespace korvel_serial {

template <class T>
struct Codec<std::vector<T>> {
    // The count is bounded by the input only because every element consumes input.
    static_assert(min_encoded_size<T>() >= 1, "sequence elements must take at least one byte");

    static std::size_t encode(Bytes& out, const std::vector<T>& items) {
        std::size_t n = korvel_serial::encode(out, VarInt{items.size()});
        for (const auto& item : items) {
            n += korvel_serial::encode(out, item);
        }
        return n;
    }

    static DecodeResult<std::vector<T>> decode(Cursor& in) {
        auto count = korvel_serial::decode<VarInt>(in);
        if (!count) {
            return std::unexpected(count.error());
        }
        // The count comes from the peer: reserve no more than the input can fill.
        std::vector<T> items;
        items.reserve(std::min<std::uint64_t>(count->value, in.remaining() / min_encoded_size<T>()));
        for (std::uint64_t i = 0; i < count->value; ++i) {
            auto item = korvel_serial::decode<T>(in);
            if (!item) {
                return std::unexpected(item.error());
            }
            items.push_back(std::move(*item));
        }
        return items;
    }
};

}  // namespace korvel_serial
