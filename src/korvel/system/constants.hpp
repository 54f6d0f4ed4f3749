// Tunables of the runtime layer.
#pragma once

#include <cstddef>

namespace korvel::system {

// Worker threads that run the one executor.
inline constexpr std::size_t kExecutorThreads = 4;

}  // namespace korvel::system
