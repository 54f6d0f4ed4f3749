// A blocking TCP client for talking to another process on loopback: every
// read waits at most the hang bound, so a silent peer fails the test instead
// of stalling it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyd_test {

class LoopbackClient {
public:
    // Nothing when the connection is refused.
    static std::optional<LoopbackClient> connect(std::string_view ipv4, std::uint16_t port);

    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient& operator=(LoopbackClient&&) = delete;
    ~LoopbackClient();

    void send(std::string_view bytes);
    // Exactly n bytes, or nothing when the peer closed or the bound passed first.
    std::optional<std::string> read_exact(std::size_t n);
    // What one read gives: empty once the peer has closed, nothing past the bound.
    std::optional<std::string> read_some();
    // True once the peer has closed (after draining whatever it still sent).
    bool wait_closed();

private:
    explicit LoopbackClient(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace veyd_test
