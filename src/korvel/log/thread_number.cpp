/*
 * Takes a number from a shared atomic counter at a thread's first call and keeps it thread-local.
 */
#include "korvel/log/thread_number.hpp"

#include <atomic>

namespace korvel::log {

std::uint64_t current_thread_number() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace korvel::log
