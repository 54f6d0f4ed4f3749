// The SOCKS5 client's reading of the proxy's replies (method choice, password
// check, connect reply and bound address), against a loopback proxy that
// answers with the input.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "korvel/net/transport/socks5.hpp"
#include "support/check.hpp"
#include "support/run.hpp"
#include "support/scripted_peer.hpp"

namespace {

namespace asio = boost::asio;
using veyd_fuzz::check;

// Where an accepted exchange has its connect reply: after the method choice
// and, with credentials, the password check.
bool accepted(std::span<const std::uint8_t> reply, bool with_credentials) {
    const std::size_t connect_at = with_credentials ? 4 : 2;
    if (reply.size() < connect_at + 4 || reply[0] != 5 || reply[1] != (with_credentials ? 2 : 0)) return false;
    if (with_credentials && (reply[2] != 1 || reply[3] != 0)) return false;
    return reply[connect_at] == 5 && reply[connect_at + 1] == 0;
}

asio::awaitable<int> dial(veyd_fuzz::ScriptedPeer& proxy, std::span<const std::uint8_t> reply, bool with_credentials) {
    std::optional<korvel::net::Socks5Credentials> credentials;
    if (with_credentials) credentials = korvel::net::Socks5Credentials{"user", "secret"};
    auto socket = co_await korvel::net::socks5_connect(proxy.endpoint(), "example.onion", 80, std::move(credentials),
                                                       std::chrono::seconds(30));
    proxy.stop_waiting();
    if (socket) {
        check(accepted(reply, with_credentials), "only a proxy that accepted gives a connection");
    } else {
        check(socket.error().tag() == korvel::ErrorTag::SocksError, "every failure is a SOCKS error");
    }
    co_return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    return 0;
}

// Input: a byte whose low bit offers credentials, then the proxy's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    static veyd_fuzz::ScriptedPeer proxy(io);
    veyd_fuzz::Input in(data, size);
    const bool with_credentials = (in.byte() & 1) != 0;
    const auto reply = in.rest();
    asio::co_spawn(io, proxy.serve(reply), asio::detached);
    veyd_fuzz::run(io, dial(proxy, reply, with_credentials));
    return 0;
}
