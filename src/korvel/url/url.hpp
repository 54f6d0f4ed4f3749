// URLs as this system uses them: the WHATWG parsing rules for the schemes of
// its transports (tcp, tls, tcp+tls, tor, tor+tls, nym, nym+tls, unix, socks5).
// Two URLs are equal when their serialised texts are equal.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/error/error.hpp"

namespace korvel {

class Url {
public:
    // Parses an absolute URL; failures are Error variant UrlParseError.
    static Result<Url> parse(std::string_view input);

    // The serialised text.
    const std::string& str() const { return serialization_; }
    // Lower-cased scheme, without ":".
    std::string_view scheme() const;
    // The host as serialised (IPv6 in brackets), if any.
    std::optional<std::string_view> host() const;
    // The explicit port, if any (no default ports).
    std::optional<std::uint16_t> port() const;
    std::string_view path() const;
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    std::string_view username() const;
    std::optional<std::string_view> password() const;
    // The path is opaque ("localhost:8000"): no host and no leading "/".
    bool cannot_be_a_base() const;

    // Replaces the scheme; fails (InfallibleError) when the parser's rules refuse it.
    Result<void> set_scheme(std::string_view scheme);

    // Url { scheme: "tcp", ..., } as printed in log texts.
    std::string debug() const;

    bool operator==(const Url& o) const { return serialization_ == o.serialization_; }
    std::strong_ordering operator<=>(const Url& o) const {
        return serialization_ <=> o.serialization_;
    }

private:
    Url() = default;
    std::string serialization_;
    // Component boundaries inside serialization_, set by the parser.
    std::uint32_t scheme_end_ = 0;
    std::uint32_t username_end_ = 0;
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::optional<std::uint16_t> port_;
    std::uint32_t path_start_ = 0;
    std::optional<std::uint32_t> query_start_;
    std::optional<std::uint32_t> fragment_start_;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

}  // namespace korvel

template <>
struct std::hash<korvel::Url> {
    std::size_t operator()(const korvel::Url& u) const noexcept {
        return std::hash<std::string>{}(u.str());
    }
};
