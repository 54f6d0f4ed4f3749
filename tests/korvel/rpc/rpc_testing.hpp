// Helpers of the JSON-RPC server tests: a log sink that can be waited on, a
// raw loopback client, and a handler that answers with what it was sent.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/log/log.hpp"
#include "korvel/rpc/request_handler.hpp"
#include "korvel/system/event.hpp"
#include "support/async_run.hpp"
#include "support/log_capture.hpp"

namespace korvel::rpc::testing {

namespace asio = boost::asio;
using veyd_test::CapturedRecord;
using Level = korvel::log::Level;

// Every record, every level; `wait_for` blocks until a record satisfies the
// predicate (or aborts the program after the hang bound).
class LogWaiter final : public korvel::log::Sink {
public:
    static std::shared_ptr<LogWaiter> install() {
        auto sink = std::make_shared<LogWaiter>();
        korvel::log::install(Level::Trace, {}, {sink});
        return sink;
    }
    static void uninstall() { korvel::log::install(Level::Off, {}, {}); }

    void write(const korvel::log::Record& r) override {
        std::lock_guard lock(mutex_);
        records_.push_back({r.level, std::string(r.target), std::string(r.message)});
        changed_.notify_all();
    }
    std::vector<CapturedRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    CapturedRecord wait_for(const std::function<bool(const CapturedRecord&)>& matches) {
        std::unique_lock lock(mutex_);
        std::size_t seen = 0;
        for (;;) {
            for (; seen < records_.size(); ++seen) {
                if (matches(records_[seen])) return records_[seen];
            }
            if (changed_.wait_for(lock, veyd_test::kHangBound) == std::cv_status::timeout) {
                ADD_FAILURE() << "no such log record";
                std::abort();
            }
        }
    }
    CapturedRecord wait_for_text(const std::string& prefix) {
        return wait_for([&](const CapturedRecord& r) { return r.message.starts_with(prefix); });
    }
    // The records of the server's target that mention `peer`.
    std::vector<CapturedRecord> about(const std::string& peer) const {
        std::vector<CapturedRecord> out;
        for (auto& r : records()) {
            if (r.target == "rpc::server" && r.message.find(peer) != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedRecord> records_;
};

// "ping" gives "pong"; "wait" answers once `release` is set; "throw" throws
// (a fault in a handler); anything else gets its own params back as the result.
// The id is always the request's.
class TestHandler final : public RequestHandler {
public:
    asio::awaitable<JsonResult> handle_request(JsonRequest request) override {
        if (request.method == "ping") co_return JsonResponse("pong", std::move(request.id));
        if (request.method == "throw") throw std::runtime_error("handler fault");
        if (request.method == "wait") {
            waiting.set();
            co_await release.wait();
        }
        co_return JsonResponse(std::move(request.params), std::move(request.id));
    }
    korvel::system::Event waiting;
    korvel::system::Event release;
};

// What a client read before the server stopped writing or closed.
struct Received {
    std::string bytes;
    bool closed = false;  // the server closed the connection
};

// A raw client: writes bytes as given and reads what comes back.
template <class Socket>
class RawClient {
public:
    explicit RawClient(Socket socket) : socket_(std::move(socket)) {}

    asio::awaitable<void> send(std::string bytes) {
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes),
                                                  asio::as_tuple(asio::use_awaitable));
        EXPECT_FALSE(ec) << ec.message();
    }
    // Reads until a whole JSON text has arrived or the server closes.
    asio::awaitable<Received> receive() {
        Received out;
        char chunk[4096];
        for (;;) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk),
                                                            asio::as_tuple(asio::use_awaitable));
            out.bytes.append(chunk, n);
            if (ec) {
                out.closed = true;
                co_return out;
            }
            if (nlohmann::json::accept(out.bytes)) co_return out;
        }
    }
    asio::awaitable<Received> exchange(std::string bytes) {
        co_await send(std::move(bytes));
        co_return co_await receive();
    }
    std::string local_url(const std::string& scheme) const {
        const auto e = socket_.local_endpoint();
        return scheme + "://" + e.address().to_string() + ":" + std::to_string(e.port());
    }
    Socket& socket() { return socket_; }

private:
    Socket socket_;
};

using TcpClient = RawClient<asio::ip::tcp::socket>;

inline asio::awaitable<TcpClient> connect_tcp(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_return TcpClient(std::move(socket));
}

inline std::string ping(const std::string& id = "1") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping","params":[]})";
}

}  // namespace korvel::rpc::testing
