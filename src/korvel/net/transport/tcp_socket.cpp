#include "korvel/net/transport/tcp_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/strand.hpp>

#include "korvel/net/transport/asio_error.hpp"

namespace korvel::net {

namespace {

Result<void> set_int(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
        return fail(Error(IoError::last_os_error()));
    }
    return {};
}

// `reuse` is the reuse option of the socket's kind, SO_REUSEPORT or SO_REUSEADDR.
Result<void> configure(int fd, bool v6, const SocketOptions& options, int reuse) {
    if (v6) {
        if (auto r = set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); !r) return r;
    }
    if (options.ttl) {
        const int ttl = static_cast<int>(*options.ttl);
        auto r = v6 ? set_int(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl)
                    : set_int(fd, IPPROTO_IP, IP_TTL, ttl);
        if (!r) return r;
    }
    if (auto r = set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1); !r) return r;
    if (auto r = set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1); !r) return r;
    const int idle = static_cast<int>(options.keepalive_idle.count());
    if (auto r = set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle); !r) return r;
    return set_int(fd, SOL_SOCKET, reuse, 1);
}

}  // namespace

Result<boost::asio::ip::tcp::socket> open_tcp_socket(const boost::asio::any_io_executor& executor,
                                                     const Endpoint& address,
                                                     const SocketOptions& options) {
    boost::asio::ip::tcp::socket socket(boost::asio::make_strand(executor));
    boost::system::error_code ec;
    socket.open(address.protocol(), ec);
    if (ec) return fail(error_from(ec));
    if (auto r = configure(socket.native_handle(), address.address().is_v6(), options, SO_REUSEPORT); !r) {
        return fail(r.error());
    }
    return socket;
}

Result<boost::asio::ip::tcp::acceptor> bind_tcp_listener(
    const boost::asio::any_io_executor& executor, const Endpoint& address,
    const SocketOptions& options, std::int32_t backlog) {
    boost::asio::ip::tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (ec) return fail(error_from(ec));
    // Address reuse lets a restart bind while old connections linger in
    // TIME_WAIT. Never port reuse: with it a second daemon could bind the
    // same address and the kernel would split our connections between them.
    if (auto r = configure(acceptor.native_handle(), address.address().is_v6(), options, SO_REUSEADDR); !r) {
        return fail(r.error());
    }
    acceptor.bind(address, ec);
    if (ec) return fail(error_from(ec));
    acceptor.listen(backlog, ec);
    if (ec) return fail(error_from(ec));
    return acceptor;
}

}  // namespace korvel::net
