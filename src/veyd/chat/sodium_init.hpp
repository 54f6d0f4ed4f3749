// libsodium must be initialised once before its random source and primitives are used.
#pragma once

namespace veyd2 {

// Idempotent and thread-safe; aborts when the library cannot start, since no
// key or nonce could be made safely without it.
void ensure_sodium();

}  // namespace veyd2
