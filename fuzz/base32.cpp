// Base32 decoding: each character outside the padding gives five bits, and
// the letters' case does not matter.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/util/encoding/base32.hpp"
#include "support/check.hpp"

namespace base32 = korvel::util::encoding::base32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = base32::decode(text);
    std::string lower(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compares whole results, so both spellings must also agree on being refused.
    veyd_fuzz::check(base32::decode(lower) == bytes, "the letters' case does not matter");
    if (!bytes) return 0;
    std::size_t padding = 0;
    while (padding < 6 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // For MZXW6=== the padding is 3, and (8 - 3) * 5 / 8 gives 3 bytes; the division drops the
    // leftover bit.
    veyd_fuzz::check(bytes->size() == (text.size() - padding) * 5 / 8, "each character gives five bits");
    return 0;
}
