#include "korvel/util/log_config.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "korvel/text/utf8.hpp"

namespace korvel::util::cli {

log::Level get_log_level(std::uint64_t verbosity) {
    switch (verbosity) {
        case 0: return log::Level::Info;
        case 1: return log::Level::Debug;
        default: return log::Level::Trace;
    }
}

log::Config get_log_config() {
    log::Config config;
    const char* raw = std::getenv("LOG_TARGETS");
    if (raw == nullptr) return config;
    std::string_view rest(raw);
    if (text::check_utf8(rest).has_value()) return config;
    // Every comma ends an entry, so n commas give n + 1 entries, empty ones kept.
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        if (entry.starts_with('!')) {
            entry.remove_prefix(std::min(entry.find_first_not_of('!'), entry.size()));
            config.ignore.emplace_back(entry);
        } else {
            config.allow.emplace_back(entry);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return config;
}

}  // namespace korvel::util::cli
