// Log targets of the IRC front-end.
#pragma once

namespace veyd2::irc {

inline constexpr const char* SERVER_TARGET = "veyd2::irc";
inline constexpr const char* CLIENT_TARGET = "veyd2::irc::client";

}  // namespace veyd2::irc
