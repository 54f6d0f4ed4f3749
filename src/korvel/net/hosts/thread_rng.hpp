// The thread's pseudo-random generator as a standard random bit generator,
// for shuffles and uniform picks that need no secrecy.
#pragma once

#include <cstdint>
#include <limits>

#include "korvel/system/random.hpp"

namespace korvel::net {

struct ThreadRng {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() const { return system::random_u64(); }
};

}  // namespace korvel::net
