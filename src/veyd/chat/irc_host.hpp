// The host part of every IRC prefix the daemon writes: ":" nick "!anon@" IRC_HOST.
#pragma once

#include <string_view>

namespace veyd2 {

inline constexpr std::string_view IRC_HOST = "veyd";

}  // namespace veyd2
