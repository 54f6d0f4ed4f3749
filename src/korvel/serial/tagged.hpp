// Tagged enumerations: one tag byte (the alternative's index in the variant),
// then that alternative's encoding. A tag that names no alternative fails with
// kind Other and the type's own message:
//
//   using EventAction = std::variant<PrivMsgEvent>;
//   template <>
//   struct korvel_serial::Codec<EventAction>
//       : korvel_serial::TaggedCodec<EventAction, "Bad type ID byte for Event"> {};
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "korvel/serial/codec.hpp"
#include "korvel/serial/fixed.hpp"

namespace korvel_serial {

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedText {
    char text[N];
    constexpr FixedText(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT: implicit on purpose
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class V, FixedText UnknownTag>
struct TaggedCodec;

template <class... Alternatives, FixedText UnknownTag>
struct TaggedCodec<std::variant<Alternatives...>, UnknownTag> {
    using Variant = std::variant<Alternatives...>;
    static_assert(sizeof...(Alternatives) >= 1 && sizeof...(Alternatives) <= 256, "tags are one byte");

    static std::size_t encode(Bytes& out, const Variant& value) {
        const std::size_t n = korvel_serial::encode(out, static_cast<std::uint8_t>(value.index()));
        return n + std::visit([&out](const auto& alternative) { return korvel_serial::encode(out, alternative); },
                              value);
    }

    static DecodeResult<Variant> decode(Cursor& in) {
        auto tag = korvel_serial::decode<std::uint8_t>(in);
        if (!tag) {
            return std::unexpected(tag.error());
        }
        static constexpr auto decoders = decoder_table(std::index_sequence_for<Alternatives...>{});
        if (*tag >= decoders.size()) {
            return std::unexpected(korvel::IoError(korvel::IoErrorKind::Other, std::string(UnknownTag.view())));
        }
        return decoders[*tag](in);
    }

private:
    using Decoder = DecodeResult<Variant> (*)(Cursor&);

    template <std::size_t I>
    static DecodeResult<Variant> decode_alternative(Cursor& in) {
        auto value = korvel_serial::decode<std::variant_alternative_t<I, Variant>>(in);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return Variant(std::in_place_index<I>, std::move(*value));
    }

    template <std::size_t... I>
    static constexpr std::array<Decoder, sizeof...(I)> decoder_table(std::index_sequence<I...>) {
        return {&decode_alternative<I>...};
    }
};

}  // namespace korvel_serial
