// The thread id written on debug and trace lines.
#pragma once

#include <cstdint>

namespace korvel::log {

// A small number that stays the same for the life of a thread: threads are numbered
// 1, 2, 3, ... in the order in which they first ask. Short and readable in a line,
// unlike the opaque values of std::thread::id.
std::uint64_t current_thread_number();

}  // namespace korvel::log
