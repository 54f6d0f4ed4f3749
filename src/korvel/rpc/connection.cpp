// One connection of the JSON-RPC server.
#include <string>
#include <string_view>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/rpc/constants.hpp"
#include "korvel/rpc/request_buffer.hpp"
#include "korvel/rpc/server.hpp"
#include "korvel/system/timeout.hpp"
#include "korvel/text/text.hpp"

namespace korvel::rpc {

namespace asio = boost::asio;

namespace {

constexpr const char* kTarget = "rpc::server";

// Every byte, or the failure; a write that takes nothing is a failure too.
asio::awaitable<Result<>> write_all(net::TransportStream& stream, std::string_view text) {
    auto rest = std::as_bytes(std::span(text.data(), text.size()));
    while (!rest.empty()) {
        auto taken = co_await stream.write_some(rest);
        if (!taken) co_return fail(taken.error());
        if (*taken == 0) co_return fail(Error::io(IoErrorKind::WriteZero));
        rest = rest.subspan(*taken);
    }
    co_return Result<>{};
}

// One request per read: the bytes of a single read, however many arrived.
asio::awaitable<Result<std::string>> read_once(net::TransportStream& stream) {
    // Taken afresh for each read and unmapped when this coroutine ends, so no buffer is held while
    // the request is handled.
    auto buffer = RequestBuffer::take(kRequestBufferBytes);
    if (!buffer) co_return fail(buffer.error());
    auto n = co_await stream.read_some(buffer->bytes());
    if (!n) co_return fail(n.error());
    const auto* data = reinterpret_cast<const char*>(buffer->bytes().data());
    // Copies only the bytes received; a read of 0 gives an empty string, by which accept knows
    // that the peer has ended the stream.
    co_return std::string(data, *n);
}

}  // namespace

// Serves requests strictly one after another: read, parse, handle, write, and only then the next
// read. Each failure ends the loop, and the stream, owned by this coroutine, is destroyed on
// return.
asio::awaitable<void> accept(net::TransportStreamPtr stream, Url peer, RequestHandlerPtr handler,
                             ServerOptions options) {
    // peer lives in the coroutine frame, so this reference holds across every co_await.
    const std::string& from = peer.str();
    for (;;) {
        // The limit covers only the wait for a request, not the handler or the write. The result
        // is nested: no outer value means that the time ran out, an inner error that the read
        // failed.
        auto timed = co_await system::timeout(read_once(*stream), options.idle_timeout);
        if (!timed) {
            KLOG_DEBUG(kTarget, "Closing idle JSON-RPC connection {}", from);
            break;
        }
        auto& bytes = *timed;
        if (!bytes) {
            KLOG_ERROR_LIMITED(kTarget, "JSON-RPC server failed reading from {} socket: {}", from,
                       bytes.error().display());
            break;
        }
        if (bytes->empty()) break;
        auto request = read_request(*bytes);
        // Nothing is sent back for an unreadable request; the connection just ends.
        if (!request) {
            KLOG_WARN_LIMITED(kTarget, "JSON-RPC server received invalid JSON from {}: {}", from,
                              log::excerpt(request.error()));
            break;
        }
        KLOG_DEBUG(kTarget, "{} --> {}", from, text::sanitize(*bytes));
        const std::string reply = to_json_text(co_await handler->handle_request(std::move(*request)));
        KLOG_DEBUG(kTarget, "{} <-- {}", from, text::sanitize(reply));
        if (auto written = co_await write_all(*stream, reply); !written) {
            KLOG_ERROR_LIMITED(kTarget, "JSON-RPC server failed writing to {} socket: {}", from,
                       written.error().display());
            break;
        }
    }
    KLOG_DEBUG(kTarget, "Closed connection for {}", from);
}

}  // namespace korvel::rpc
