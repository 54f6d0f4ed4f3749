// Byte strings written as spaced hex ("fd 2c 01"), for tables of wire forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/serial/codec.hpp"

namespace veyd_test {

inline korvel_serial::Bytes hex(std::string_view text) {
    korvel_serial::Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

}  // namespace veyd_test
