#include "korvel/net/transport/resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "korvel/text/text.hpp"

namespace korvel::net {

namespace {

Result<std::vector<Endpoint>> getaddrinfo_resolve(std::string_view host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const std::string name(host);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &answer);
    if (rc == EAI_SYSTEM) return fail(Error(IoError::from_os(errno)));
    if (rc != 0) return fail(Error::io(IoErrorKind::Uncategorized));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(answer, &::freeaddrinfo);
    std::vector<Endpoint> out;
    for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        Endpoint ep;
        std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
        out.push_back(ep);
    }
    return out;
}

// The URL writes an IPv6 host in brackets; the address parser wants it bare.
std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

Resolver system_resolver() { return &getaddrinfo_resolve; }

Result<Endpoint> resolve_first(const Url& url, IoErrorKind missing_kind, const Resolver& resolver) {
    const auto host = url.host();
    if (!host || host->empty()) return fail(Error::io(missing_kind));
    const auto port = url.port();
    if (!port) return fail(Error::io(missing_kind));
    boost::system::error_code ec;
    const auto literal = boost::asio::ip::make_address(strip_brackets(*host), ec);
    if (!ec) return Endpoint(literal, *port);
    auto answer = resolver(*host, *port);
    if (!answer) return fail(answer.error());
    if (answer->empty()) return fail(Error::io(IoErrorKind::NotFound));
    return answer->front();
}

std::string endpoint_text(const Endpoint& address) {
    return text::socket_addr_display(address.data());
}

Result<Url> socket_addr_to_url(const Endpoint& address, std::string_view scheme) {
    return Url::parse(std::string(scheme) + "://" + endpoint_text(address));
}

}  // namespace korvel::net
