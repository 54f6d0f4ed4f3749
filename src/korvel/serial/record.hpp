// Records: the encodings of the listed fields in the order given, nothing
// between them. A record's codec is declared by naming its fields:
//
//   template <>
//   struct korvel_serial::Codec<InvItem>
//       : korvel_serial::RecordCodec<InvItem, &InvItem::id, &InvItem::hash> {};
//
// Fields left out are not encoded and keep their initial value when decoding.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>

#include "korvel/serial/codec.hpp"

namespace korvel_serial {

namespace detail {

template <class M>
struct MemberPointer;

template <class C, class F>
struct MemberPointer<F C::*> {
    using Record = C;
    using Field = F;
};

template <auto M>
using FieldType = typename MemberPointer<decltype(M)>::Field;

}  // namespace detail

template <class T, auto... Fields>
struct RecordCodec {
    static_assert(std::is_default_constructible_v<T>, "a decoded record starts from its initial value");
    static_assert((std::is_member_object_pointer_v<decltype(Fields)> && ...));
    static_assert((std::is_base_of_v<typename detail::MemberPointer<decltype(Fields)>::Record, T> && ...));

    static constexpr std::size_t min_size = (std::size_t{0} + ... + min_encoded_size<detail::FieldType<Fields>>());

    static std::size_t encode(Bytes& out, const T& record) {
        std::size_t n = 0;
        ((n += korvel_serial::encode(out, record.*Fields)), ...);
        return n;
    }

    static DecodeResult<T> decode(Cursor& in) {
        T record{};
        std::optional<korvel::IoError> failure;
        // && stops at the first field that fails.
        static_cast<void>((read_field<Fields>(in, record, failure) && ...));
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
        return record;
    }

private:
    template <auto M>
    static bool read_field(Cursor& in, T& record, std::optional<korvel::IoError>& failure) {
        auto value = korvel_serial::decode<detail::FieldType<M>>(in);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        record.*M = std::move(*value);
        return true;
    }
};

}  // namespace korvel_serial
