#include "korvel/net/transport/socks5.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <vector>

#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/net/transport/timeout.hpp"

namespace korvel::net {

namespace {

constexpr std::uint8_t kVersion = 0x05;
constexpr std::uint8_t kNoAuth = 0x00;
constexpr std::uint8_t kPasswordAuth = 0x02;
constexpr std::uint8_t kNoAcceptableMethod = 0xff;
constexpr std::uint8_t kPasswordAuthVersion = 0x01;
constexpr std::uint8_t kConnect = 0x01;
constexpr std::uint8_t kIpv4 = 0x01;
constexpr std::uint8_t kDomain = 0x03;
constexpr std::uint8_t kIpv6 = 0x04;

using Bytes = std::vector<std::uint8_t>;

Error socks_error(std::string reason) { return Error(ErrorTag::SocksError, std::move(reason)); }

Error socks_error(const boost::system::error_code& ec) {
    return socks_error(io_error_from(ec).display());
}

std::string reply_text(std::uint8_t code) {
    switch (code) {
        case 0x01: return "General SOCKS server failure";
        case 0x02: return "Connection not allowed by ruleset";
        case 0x03: return "Network unreachable";
        case 0x04: return "Host unreachable";
        case 0x05: return "Connection refused";
        case 0x06: return "TTL expired";
        case 0x07: return "Command not supported";
        case 0x08: return "Address type not supported";
        default: return "Unknown SOCKS reply code " + std::to_string(code);
    }
}

asio::awaitable<Result<void>> send(TcpSocket& socket, const Bytes& bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_nothrow);
    if (ec) co_return fail(socks_error(ec));
    co_return Result<void>{};
}

asio::awaitable<Result<Bytes>> receive(TcpSocket& socket, std::size_t size) {
    Bytes bytes(size);
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(bytes), use_nothrow);
    if (ec) co_return fail(socks_error(ec));
    co_return bytes;
}

// A reply that the proxy has to give promptly.
asio::awaitable<Result<Bytes>> receive_bounded(TcpSocket& socket, std::size_t size,
                                               std::chrono::milliseconds limit) {
    auto reply = co_await within(limit, receive(socket, size));
    if (!reply && reply.error().io_kind() == IoErrorKind::TimedOut) {
        co_return fail(socks_error("Proxy server did not reply in time"));
    }
    co_return reply;
}

Result<Bytes> connect_request(std::string_view host, std::uint16_t port) {
    Bytes request{kVersion, kConnect, 0x00};
    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(bare, ec);
    if (!ec && address.is_v4()) {
        request.push_back(kIpv4);
        const auto b = address.to_v4().to_bytes();
        request.insert(request.end(), b.begin(), b.end());
    } else if (!ec && address.is_v6()) {
        request.push_back(kIpv6);
        const auto b = address.to_v6().to_bytes();
        request.insert(request.end(), b.begin(), b.end());
    } else {
        if (host.empty() || host.size() > 255) return fail(socks_error("Invalid target host name"));
        request.push_back(kDomain);
        request.push_back(static_cast<std::uint8_t>(host.size()));
        request.insert(request.end(), host.begin(), host.end());
    }
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port & 0xff));
    return request;
}

asio::awaitable<Result<void>> authenticate(TcpSocket& socket, const Socks5Credentials& credentials,
                                           std::chrono::milliseconds limit) {
    const auto& user = credentials.username;
    const auto& password = credentials.password;
    if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255) {
        co_return fail(socks_error("Invalid user name or password for the proxy"));
    }
    Bytes request{kPasswordAuthVersion, static_cast<std::uint8_t>(user.size())};
    request.insert(request.end(), user.begin(), user.end());
    request.push_back(static_cast<std::uint8_t>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    if (auto sent = co_await send(socket, request); !sent) co_return sent;
    auto reply = co_await receive_bounded(socket, 2, limit);
    if (!reply) co_return fail(reply.error());
    if ((*reply)[0] != kPasswordAuthVersion) {
        co_return fail(socks_error("Invalid authentication reply version"));
    }
    if ((*reply)[1] != 0x00) co_return fail(socks_error("Proxy refused the user name or password"));
    co_return Result<void>{};
}

// The bound address of the reply: its length follows from its type.
asio::awaitable<Result<void>> skip_bound_address(TcpSocket& socket, std::uint8_t type) {
    std::size_t size = 0;
    if (type == kIpv4) {
        size = 4;
    } else if (type == kIpv6) {
        size = 16;
    } else if (type == kDomain) {
        auto length = co_await receive(socket, 1);
        if (!length) co_return fail(length.error());
        size = (*length)[0];
    } else {
        co_return fail(socks_error("Invalid address type in the proxy reply"));
    }
    auto rest = co_await receive(socket, size + 2);
    if (!rest) co_return fail(rest.error());
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<TcpSocket>> socks5_connect(Endpoint proxy, std::string target_host,
                                                  std::uint16_t target_port,
                                                  std::optional<Socks5Credentials> credentials,
                                                  std::chrono::milliseconds reply_timeout) {
    auto request = connect_request(target_host, target_port);
    if (!request) co_return fail(request.error());

    TcpSocket socket(asio::make_strand(co_await asio::this_coro::executor));
    auto [connect_ec] = co_await socket.async_connect(proxy, use_nothrow);
    if (connect_ec) co_return fail(socks_error(connect_ec));

    const std::uint8_t method = credentials ? kPasswordAuth : kNoAuth;
    const Bytes greeting{kVersion, 0x01, method};
    if (auto sent = co_await send(socket, greeting); !sent) {
        co_return fail(sent.error());
    }
    auto choice = co_await receive_bounded(socket, 2, reply_timeout);
    if (!choice) co_return fail(choice.error());
    if ((*choice)[0] != kVersion) co_return fail(socks_error("Invalid proxy reply version"));
    if ((*choice)[1] == kNoAcceptableMethod) {
        co_return fail(socks_error("Proxy accepts none of the offered authentication methods"));
    }
    if ((*choice)[1] != method) co_return fail(socks_error("Proxy chose an unknown authentication method"));
    if (credentials) {
        if (auto ok = co_await authenticate(socket, *credentials, reply_timeout); !ok) {
            co_return fail(ok.error());
        }
    }

    if (auto sent = co_await send(socket, *request); !sent) co_return fail(sent.error());
    auto reply = co_await receive(socket, 4);
    if (!reply) co_return fail(reply.error());
    if ((*reply)[0] != kVersion) co_return fail(socks_error("Invalid proxy reply version"));
    if ((*reply)[1] != 0x00) co_return fail(socks_error(reply_text((*reply)[1])));
    if (auto skipped = co_await skip_bound_address(socket, (*reply)[3]); !skipped) {
        co_return fail(skipped.error());
    }
    co_return std::move(socket);
}

}  // namespace korvel::net
