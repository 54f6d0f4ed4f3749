// The commented configuration text written on the first start.
#pragma once

#include <string_view>

namespace veyd2 {

// Its seed hosts lie under the reserved .invalid domain: a node needs seeds or
// peers of a real network configured before it can join one.
std::string_view default_config_text();

}  // namespace veyd2
