// Shared text forms: the quoted debug form of a string, the OS error display,
// socket-address display, and the sanitiser for peer-supplied text.
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace korvel::text {

// "..." with \\ \" \t \r \n \0 escaped and \u{hex} for any other character that
// does not print or is a combining mark (ICU root properties). Invalid UTF-8
// bytes are shown as \x{hh}.
std::string quoted(std::string_view s);

// The same form of one character between single quotes (a single quote is
// escaped instead of a double quote).
std::string quoted_char(char32_t c);

// The operating system's text for an error number ("Connection refused").
std::string os_error_text(int errnum);

// "<strerror text> (os error N)".
std::string os_error_display(int errnum);

// a.b.c.d:port or [v6]:port; an empty text for families other than IPv4/IPv6.
std::string socket_addr_display(const sockaddr* addr);

// Makes peer-supplied text safe for a log line or a terminal: control
// characters (C0, DEL, C1) and invalid UTF-8 bytes are escaped; printable text
// stays unchanged byte for byte.
std::string sanitize(std::string_view s);

}  // namespace korvel::text
