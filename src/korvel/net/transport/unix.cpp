/*
 * Binds a Unix socket path, accepts local connections on it and hands each one out as a stream
 * with a peer URL. listen_on checks the URL at once and returns a coroutine; the file system and
 * the socket are touched only when that coroutine is awaited. The resulting listener is used
 * through next, or goes to upgrade_listener, which wraps it in one that answers with an error.
 */
#include "korvel/net/transport/unix.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <cerrno>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/socket_stream.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::net {

namespace {

constexpr const char* kTarget = "net::unix";

using UnixAcceptor = boost::asio::local::stream_protocol::acceptor;

// Only a socket left by an earlier run is removed; anything else at the path stays.
Result<void> remove_stale_socket(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a socket stays too. If the path cannot
    // be examined, bind is left to report the problem.
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISSOCK(info.st_mode)) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error(IoError::last_os_error()));
    return {};
}

// path is taken by value because the coroutine starts only when awaited, after listen_on has
// returned.
asio::awaitable<Result<std::unique_ptr<UnixListener>>> do_listen(std::string path) {
    if (auto removed = remove_stale_socket(path); !removed) co_return fail(removed.error());
    UnixAcceptor acceptor(co_await asio::this_coro::executor);
    const UnixEndpoint address(path);
    boost::system::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (!ec) acceptor.bind(address, ec);
    if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) co_return fail(error_from(ec));
    co_return std::make_unique<UnixListener>(std::move(acceptor));
}

class NoTlsListener final : public TransportListener {
public:
    explicit NoTlsListener(std::unique_ptr<UnixListener> listener) : listener_(std::move(listener)) {}
    asio::awaitable<Result<Accepted>> next() override {
        co_return fail(Error(ErrorTag::Custom, std::string("TLS not supported for Unix sockets")));
    }

private:
    // Held so that the bound socket stays open as long as this listener lives.
    std::unique_ptr<UnixListener> listener_;
};

asio::awaitable<Result<TransportListenerPtr>> refuse_tls(std::unique_ptr<UnixListener> listener) {
    co_return std::make_unique<NoTlsListener>(std::move(listener));
}

}  // namespace

std::string unix_socket_addr_to_string(const UnixEndpoint& address) {
    const std::string path = address.path();
    // An unbound client has an empty path, and on Linux a leading NUL marks an abstract name,
    // which is no file path.
    if (path.empty() || path.front() == '\0' || text::check_utf8(path)) return "unix:///";
    return path;
}

UnixListener::UnixListener(UnixAcceptor acceptor) : acceptor_(std::move(acceptor)) {}

asio::awaitable<Result<Accepted>> UnixListener::next() {
    // Each connection gets a strand of its own, so its operations are serialised independently of
    // the acceptor and other connections.
    UnixSocket socket(asio::make_strand(acceptor_.get_executor()));
    UnixEndpoint peer;
    auto [ec] = co_await acceptor_.async_accept(socket, peer, use_nothrow);
    // A cancelled accept is the listener's owner stopping, not a failure to report.
    if (ec == asio::error::operation_aborted) co_return fail(error_from(ec));
    if (ec) {
        KLOG_ERROR_LIMITED(kTarget, "Error listening for connections: {}", io_error_from(ec).display());
        // The returned error names the listening address; if that lookup fails, its own error is
        // returned instead.
        boost::system::error_code local_ec;
        const auto local = acceptor_.local_endpoint(local_ec);
        if (local_ec) co_return fail(error_from(local_ec));
        co_return fail(Error(ErrorTag::AcceptConnectionFailed, unix_socket_addr_to_string(local)));
    }
    auto url = Url::parse(unix_socket_addr_to_string(peer));
    if (!url) co_return fail(url.error());
    co_return Accepted{std::make_unique<SocketStream<UnixSocket, ShutdownSend>>(std::move(socket)),
                       std::move(*url)};
}

Result<asio::awaitable<Result<std::unique_ptr<UnixListener>>>> UnixTransport::listen_on(
    const Url& url) const {
    if (url.scheme() != "unix") {
        return fail(Error(ErrorTag::UnsupportedTransport, std::string(url.scheme())));
    }
    const std::string path(url.path());
    // The C calls in remove_stale_socket would stop at an embedded NUL and examine a different
    // path from the one bound. The length limit leaves room for a terminating NUL: with Linux's
    // 108-byte sun_path, 107 bytes pass and 108 are refused.
    if (path.empty() || path.find('\0') != std::string::npos ||
        path.size() >= sizeof(sockaddr_un::sun_path)) {
        return fail(Error::io(IoErrorKind::InvalidInput));
    }
    KLOG_DEBUG(kTarget, "{} transport: listening on {}", url.scheme(), path);
    return do_listen(path);
}

Result<asio::awaitable<Result<TransportListenerPtr>>> UnixTransport::upgrade_listener(
    std::unique_ptr<UnixListener> listener) const {
    return refuse_tls(std::move(listener));
}

}  // namespace korvel::net
