// Sequences: the VarInt element count, then every element in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <vector>

#include "korvel/serial/codec.hpp"
#include "korvel/serial/varint.hpp"

namespace korvel_serial {

// How many elements to reserve for a sequence that declares `count` of them
// with `remaining` bytes of input left. The count comes from the peer, so the
// room is bounded by the input in bytes, not in elements: at most as many as
// the input could fill, and never more memory than the input is long. A
// longer sequence grows as its elements actually arrive.
template <class T>
constexpr std::uint64_t sequence_reserve(std::uint64_t count, std::size_t remaining) {
    return std::min<std::uint64_t>(count, remaining / std::max(min_encoded_size<T>(), sizeof(T)));
}

// Decodes a sequence and keeps its first `keep` elements. The elements after
// them are decoded too and dropped, so whether the input is a valid sequence
// never depends on where the cap falls; only one of them is held at a time.
template <class T, class Alloc = std::allocator<T>>
DecodeResult<std::vector<T, Alloc>> decode_sequence(Cursor& in, std::uint64_t keep) {
    // The count is bounded by the input only because every element consumes input.
    static_assert(min_encoded_size<T>() >= 1, "sequence elements must take at least one byte");
    auto count = korvel_serial::decode<VarInt>(in);
    if (!count) {
        return std::unexpected(count.error());
    }
    std::vector<T, Alloc> items;
    items.reserve(sequence_reserve<T>(std::min(count->value, keep), in.remaining()));
    for (std::uint64_t i = 0; i < count->value; ++i) {
        auto item = korvel_serial::decode<T>(in);
        if (!item) {
            return std::unexpected(item.error());
        }
        if (items.size() < keep) {
            items.push_back(std::move(*item));
        }
    }
    return items;
}

// Decodes the first `keep` elements of a sequence and reads nothing after
// them. Only for elements that any bytes of their size decode as, so that
// the unread rest could never have made the input invalid.
template <class T>
DecodeResult<std::vector<T>> decode_sequence_prefix(Cursor& in, std::uint64_t keep) {
    auto count = korvel_serial::decode<VarInt>(in);
    if (!count) {
        return std::unexpected(count.error());
    }
    const std::uint64_t taken = std::min(count->value, keep);
    std::vector<T> items;
    items.reserve(sequence_reserve<T>(taken, in.remaining()));
    for (std::uint64_t i = 0; i < taken; ++i) {
        auto item = korvel_serial::decode<T>(in);
        if (!item) {
            return std::unexpected(item.error());
        }
        items.push_back(std::move(*item));
    }
    return items;
}

template <class T, class Alloc>
struct Codec<std::vector<T, Alloc>> {
    static std::size_t encode(Bytes& out, const std::vector<T, Alloc>& items) {
        std::size_t n = korvel_serial::encode(out, VarInt{items.size()});
        for (const auto& item : items) {
            n += korvel_serial::encode(out, item);
        }
        return n;
    }

    static DecodeResult<std::vector<T, Alloc>> decode(Cursor& in) {
        return decode_sequence<T, Alloc>(in, std::numeric_limits<std::uint64_t>::max());
    }
};

// The codec of a record whose one field is a sequence of which a decode keeps
// only the first `Keep` elements (see decode_sequence); it encodes whole.
template <class R, class T, std::vector<T> R::*Field, std::uint64_t Keep>
struct CappedSequenceCodec {
    static std::size_t encode(Bytes& out, const R& record) { return korvel_serial::encode(out, record.*Field); }

    static DecodeResult<R> decode(Cursor& in) {
        auto items = decode_sequence<T>(in, Keep);
        if (!items) {
            return std::unexpected(items.error());
        }
        R record{};
        record.*Field = std::move(*items);
        return record;
    }
};

}  // namespace korvel_serial
