// The transport a URL scheme names, with the optional layer (only "tls" is
// ever parsed) that goes over the connected stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

class TransportName {
public:
    // Declaration order is fixed.
    enum class Kind : std::uint8_t { Tcp, Tor, Nym, Unix };

    static TransportName tcp(std::optional<std::string> upgrade = std::nullopt) {
        return TransportName(Kind::Tcp, std::move(upgrade));
    }
    static TransportName tor(std::optional<std::string> upgrade = std::nullopt) {
        return TransportName(Kind::Tor, std::move(upgrade));
    }
    static TransportName nym(std::optional<std::string> upgrade = std::nullopt) {
        return TransportName(Kind::Nym, std::move(upgrade));
    }
    static TransportName unix_socket() { return TransportName(Kind::Unix, std::nullopt); }

    // Exact, case-sensitive names; anything else is UnsupportedTransport with
    // the text unchanged.
    static Result<TransportName> try_from(std::string_view name);
    // By the URL's (already lower-cased) scheme.
    static Result<TransportName> try_from(const Url& url);

    Kind kind() const { return kind_; }
    // Never set for Unix.
    const std::optional<std::string>& upgrade() const { return upgrade_; }

    // "tcp", "tcp+tls", ..., "unix"; Tcp with "tls" is always "tcp+tls".
    std::string to_scheme() const;
    // Tcp(None), Tcp(Some("tls")), Unix, ... as printed in log texts.
    std::string debug() const;

    bool operator==(const TransportName&) const = default;

private:
    TransportName(Kind kind, std::optional<std::string> upgrade)
        : kind_(kind), upgrade_(std::move(upgrade)) {}
    Kind kind_;
    std::optional<std::string> upgrade_;
};

// [Tcp(Some("tls")), Tcp(None)]
std::string debug(const std::vector<TransportName>& names);

}  // namespace korvel::net
