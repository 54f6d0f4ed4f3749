/*
 * Wraps one blocking IPv4 socket whose kernel timeouts bound each send and receive. Connecting
 * yields the owning object, and the reads tell apart data, a closed peer and a timeout or other
 * error. An interrupted send or receive is retried.
 */
#include "support/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "support/async_run.hpp"

namespace veyd_test {

std::optional<LoopbackClient> LoopbackClient::connect(std::string_view ipv4, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // The copy supplies the terminating NUL that inet_pton needs and a string_view may lack.
    if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &addr.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + std::string(ipv4));
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const timeval bound{.tv_sec = std::chrono::seconds(kHangBound).count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return LoopbackClient(fd);
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackClient::~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> LoopbackClient::read_some() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // A reset counts as closed, the same empty string as an orderly end.
        if (n < 0 && errno == ECONNRESET) return std::string();
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> LoopbackClient::read_exact(std::size_t n) {
    std::string bytes;
    while (bytes.size() < n) {
        char buffer[4096];
        // Never asks for more than is missing, so later bytes stay in the socket: for n = 5000, at
        // most 4096 and then at least 904.
        const std::size_t want = std::min(sizeof buffer, n - bytes.size());
        const ssize_t got = ::recv(fd_, buffer, want, 0);
        if (got < 0 && errno == EINTR) continue;
        // Bytes already read are dropped with the failure.
        if (got <= 0) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool LoopbackClient::wait_closed() {
    for (;;) {
        const auto chunk = read_some();
        if (!chunk) return false;
        if (chunk->empty()) return true;
    }
}

}  // namespace veyd_test
