// Base58 both ways: a text that decodes encodes back to itself (the form is
// canonical), and any bytes encoded decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/check.hpp"
#include "veyd/seal/base58.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = veyd2::base58_decode(text)) {
        veyd_fuzz::check(veyd2::base58_encode(*bytes) == text, "a decoded text encodes back to itself");
    } else {
        veyd_fuzz::check(bytes.error().index < size, "a refusal points into the text");
    }
    const auto encoded = veyd2::base58_encode(std::span(data, size));
    auto decoded = veyd2::base58_decode(encoded);
    veyd_fuzz::check(decoded.has_value(), "an encoding decodes");
    veyd_fuzz::check(std::equal(decoded->begin(), decoded->end(), data, data + size),
                     "an encoding decodes to the bytes encoded");
    return 0;
}
