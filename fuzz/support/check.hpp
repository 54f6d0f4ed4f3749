// What every fuzz target shares: the report of a broken property, a reader
// over the input's bytes, and a log that formats every record and drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

namespace veyd_fuzz {

// Prints the property and where it was checked, then aborts: libFuzzer keeps
// the input as a crash.
[[noreturn]] void property_failed(std::string_view what, std::source_location where);

inline void check(bool holds, std::string_view what,
                  std::source_location where = std::source_location::current()) {
    if (!holds) property_failed(what, where);
}

// Turns every log record on, down to trace, into a sink that drops it: the
// formatting of what the input puts into log lines runs too.
void log_everything();

// Takes the input apart front to back; past its end every read gives nothing.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    // The next byte, or 0 at the end.
    std::uint8_t byte();
    // The next n bytes, or fewer at the end.
    std::span<const std::uint8_t> take(std::size_t n);
    std::span<const std::uint8_t> rest() { return take(bytes_.size()); }
    std::string_view rest_text();

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace veyd_fuzz
