/*
 * Calls sodium_init in the initialiser of a function-local static, so it runs once while
 * concurrent first callers wait.
 */
#include "veyd/chat/sodium_init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace veyd2 {

void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    static_cast<void>(ready);
}

}  // namespace veyd2
