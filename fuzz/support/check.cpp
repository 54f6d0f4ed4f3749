/*
 * Reports a broken property and aborts, installs the log whose records are dropped, and cuts the
 * input up from the front, with byte and rest_text both built on take.
 */
#include "support/check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korvel/log/log.hpp"

namespace veyd_fuzz {

namespace {

class DropSink : public korvel::log::Sink {
public:
    void write(const korvel::log::Record&) override {}
};

}  // namespace

void property_failed(std::string_view what, std::source_location where) {
    // A string_view need not end in a NUL, so its length is passed along.
    std::fprintf(stderr, "%s:%u: property broken: %.*s\n", where.file_name(), where.line(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

void log_everything() {
    korvel::log::install(korvel::log::Level::Trace, {}, {std::make_shared<DropSink>()});
}

std::uint8_t Input::byte() {
    const auto b = take(1);
    return b.empty() ? 0 : b[0];
}

std::span<const std::uint8_t> Input::take(std::size_t n) {
    // Clamped to what is left: with 3 bytes remaining, take(5) gives 3 and the next take gives
    // none.
    const auto piece = bytes_.first(std::min(n, bytes_.size()));
    bytes_ = bytes_.subspan(piece.size());
    return piece;
}

std::string_view Input::rest_text() {
    const auto bytes = rest();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace veyd_fuzz
