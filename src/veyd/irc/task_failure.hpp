// What the IRC side does with an exception that escapes one of its tasks:
// the text it logs, and how its own cancellation is told apart.
#pragma once

#include <exception>
#include <string>

namespace veyd2::irc {

// The exception's what(), made safe for a log line.
std::string exception_text(const std::exception_ptr& e);

// True for the operation_aborted with which a cancelled wait ends: the task
// was asked to stop, nothing failed.
bool is_cancellation(const std::exception_ptr& e);

}  // namespace veyd2::irc
