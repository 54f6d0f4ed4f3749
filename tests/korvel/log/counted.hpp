// A log argument that counts how often it is formatted: a record that is
// filtered out or suppressed must not format its arguments.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace korvel::log::counting {

struct Counted {
    int* formatted;
};

}  // namespace korvel::log::counting

template <>
struct fmt::formatter<korvel::log::counting::Counted> : fmt::formatter<std::string_view> {
    auto format(const korvel::log::counting::Counted& c, fmt::format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};
