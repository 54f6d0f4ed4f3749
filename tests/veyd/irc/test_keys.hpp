// Fixed X25519 keys (base58) for the sealing tests.
#pragma once

namespace veyd2::irc::test_keys {

// The constants are inline, so every test file that includes this header shares one definition.
// They are base58 text and have to be decoded before use as key bytes.
inline constexpr const char* ALICE_SECRET = "Udz9nCIXocUHxjwJbt2NsXlc6kUvC6vey0uD62eyybA";
inline constexpr const char* ALICE_PUBLIC = "9NgcbghXY3dN9j8Pr4fWCsqtN5Qcx7pZSjYbDf3VaPe7";
inline constexpr const char* BOB_SECRET = "x4q5bqTkzxsUKnFTtmGHqf9OU3Vd0DL9iqdsS7uhwEN";
inline constexpr const char* BOB_PUBLIC = "69eP7LtVNo6c7PPVqerQNMCutKZGtrMoCAkEuAfemqxF";
inline constexpr const char* CHANNEL_SECRET = "2RXy81holhgxB3ZnB1RrH2TGLFDwNE306gsS4vV391EX";

}  // namespace veyd2::irc::test_keys
