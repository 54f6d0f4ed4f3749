#include "korvel/net/transport/transport_name.hpp"

#include <array>

#include "korvel/text/text.hpp"

namespace korvel::net {
namespace {

struct NamedTransport {
    std::string_view text;
    TransportName::Kind kind;
    bool tls;
};

constexpr std::array<NamedTransport, 8> kNames{{
    {"tcp", TransportName::Kind::Tcp, false},
    {"tcp+tls", TransportName::Kind::Tcp, true},
    {"tls", TransportName::Kind::Tcp, true},
    {"tor", TransportName::Kind::Tor, false},
    {"tor+tls", TransportName::Kind::Tor, true},
    {"nym", TransportName::Kind::Nym, false},
    {"nym+tls", TransportName::Kind::Nym, true},
    {"unix", TransportName::Kind::Unix, false},
}};

std::string_view base_scheme(TransportName::Kind kind) {
    switch (kind) {
    case TransportName::Kind::Tcp: return "tcp";
    case TransportName::Kind::Tor: return "tor";
    case TransportName::Kind::Nym: return "nym";
    case TransportName::Kind::Unix: return "unix";
    }
    return "unix";
}

std::string_view variant_name(TransportName::Kind kind) {
    switch (kind) {
    case TransportName::Kind::Tcp: return "Tcp";
    case TransportName::Kind::Tor: return "Tor";
    case TransportName::Kind::Nym: return "Nym";
    case TransportName::Kind::Unix: return "Unix";
    }
    return "Unix";
}

}  // namespace

Result<TransportName> TransportName::try_from(std::string_view name) {
    for (const auto& entry : kNames) {
        if (entry.text == name) {
            return TransportName(entry.kind,
                                 entry.tls ? std::optional<std::string>("tls") : std::nullopt);
        }
    }
    return fail(Error(ErrorTag::UnsupportedTransport, std::string(name)));
}

Result<TransportName> TransportName::try_from(const Url& url) { return try_from(url.scheme()); }

std::string TransportName::to_scheme() const {
    std::string scheme(base_scheme(kind_));
    if (upgrade_) scheme += "+" + *upgrade_;
    return scheme;
}

std::string TransportName::debug() const {
    std::string out(variant_name(kind_));
    if (kind_ == Kind::Unix) return out;
    return out + (upgrade_ ? "(Some(" + text::quoted(*upgrade_) + "))" : "(None)");
}

std::string debug(const std::vector<TransportName>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i].debug();
    }
    return out + "]";
}

}  // namespace korvel::net
