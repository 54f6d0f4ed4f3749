// The IRC clients of the benchmarks: a blocking line connection that registers
// and joins, and a pool of reader threads that read many such connections
// through epoll, counting the channel lines each one receives.
#pragma once

#include <netinet/tcp.h>
#include <sys/epoll.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "process.hpp"

namespace irc_bench {

inline constexpr std::string_view kChannel = "#bench";
inline constexpr std::string_view kDeliveryMark = " PRIVMSG #bench :";

inline std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The channel line of message `seq`, carrying its send time.
inline void append_message(std::string& out, std::uint64_t seq) {
    out += "PRIVMSG #bench :";
    out += std::to_string(seq);
    out += ' ';
    out += std::to_string(now_ns());
    out += "\r\n";
}

class Conn {
public:
    explicit Conn(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{static_cast<time_t>(kWaitBound.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Conn() { ::close(fd_); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    int fd() const { return fd_; }
    void shutdown() { ::shutdown(fd_, SHUT_RDWR); }

    // Writes whole `bytes` (any number of lines) in as few writes as the kernel allows.
    void send_raw(std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) die("send failed");
            done += static_cast<std::size_t>(n);
        }
    }
    void send(const std::string& line) { send_raw(line + "\r\n"); }

    // Reads until a line holds `part`, answering server pings on the way.
    void wait_for(const std::string& part) {
        std::string last;
        while (auto l = line()) {
            if (l->starts_with("PING ")) send("PONG " + l->substr(5));
            if (l->find(part) != std::string::npos) return;
            last = *l;
        }
        die("connection ended while waiting for \"" + part + "\"; last line: " + last);
    }

    // Reads what has arrived without waiting and drops its whole lines (an idle
    // member's join notices), keeping a partial last line.
    void discard_pending() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const auto lf = buffer_.rfind('\n');
        if (lf != std::string::npos) buffer_.erase(0, lf + 1);
    }

    // What was read past the last line returned (handed to a reader pool).
    std::string take_buffer() { return std::exchange(buffer_, {}); }

private:
    std::optional<std::string> line() {
        for (;;) {
            const auto lf = buffer_.find("\r\n");
            if (lf != std::string::npos) {
                std::string l = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 2);
                return l;
            }
            char chunk[16384];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

// A client registered with `nick` and joined to the channel, its join confirmed.
inline std::unique_ptr<Conn> member(unsigned short port, const std::string& nick) {
    auto c = std::make_unique<Conn>(port);
    c->send_raw("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
    c->wait_for(" 001 ");
    c->send_raw("JOIN " + std::string(kChannel) + "\r\nPING joined-" + nick + "\r\n");
    c->wait_for("joined-" + nick);
    return c;
}

// Reads a set of connections on a few threads. Each connection's count of
// channel lines is public; latencies (send to receipt) are kept when asked.
class ReaderPool {
public:
    static constexpr std::size_t kThreads = 4;

    ReaderPool(std::vector<std::unique_ptr<Conn>>& conns, bool keep_latencies) : keep_(keep_latencies) {
        for (auto& c : conns) {
            auto r = std::make_unique<Reader>();
            r->conn = c.get();
            r->buffer = c->take_buffer();
            readers_.push_back(std::move(r));
        }
        const std::size_t threads = std::min(kThreads, readers_.size());
        for (std::size_t t = 0; t < threads; ++t) {
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            if (ep < 0) die("epoll_create1 failed");
            for (std::size_t i = t; i < readers_.size(); i += threads) {
                const int fd = readers_[i]->conn->fd();
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.ptr = readers_[i].get();
                if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) die("epoll_ctl failed");
            }
            threads_.emplace_back([this, ep] { run(ep); });
        }
    }
    ~ReaderPool() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        for (auto& r : readers_) {
            const int fd = r->conn->fd();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // The fewest channel lines any open connection has received.
    std::uint64_t slowest() const {
        std::uint64_t low = UINT64_MAX;
        for (const auto& r : readers_) {
            if (!r->closed.load(std::memory_order_acquire)) {
                low = std::min(low, r->received.load(std::memory_order_acquire));
            }
        }
        return low;
    }
    // Connections the server closed while they were being read.
    std::size_t dropped() const {
        std::size_t n = 0;
        for (const auto& r : readers_) n += r->closed.load(std::memory_order_acquire) ? 1 : 0;
        return n;
    }
    // Waits until every open connection has `messages` lines; false at the bound.
    bool wait_all(std::uint64_t messages, std::chrono::steady_clock::duration bound) const {
        for (const auto deadline = Clock::now() + bound; Clock::now() < deadline;) {
            bool done = true;
            for (const auto& r : readers_) {
                if (!r->closed.load(std::memory_order_acquire) &&
                    r->received.load(std::memory_order_acquire) < messages) {
                    done = false;
                    break;
                }
            }
            if (done) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Latencies of all connections, in ns; read after the pool has stopped.
    std::vector<std::uint64_t> latencies() && {
        stop_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
        std::vector<std::uint64_t> all;
        for (auto& r : readers_) all.insert(all.end(), r->latencies.begin(), r->latencies.end());
        return all;
    }

private:
    struct Reader {
        Conn* conn = nullptr;
        std::string buffer;
        std::atomic<std::uint64_t> received{0};
        std::atomic<bool> closed{false};
        std::vector<std::uint64_t> latencies;
    };

    void run(int ep) {
        std::vector<epoll_event> events(64);
        char chunk[65536];
        while (!stop_.load(std::memory_order_relaxed)) {
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 20);
            for (int i = 0; i < n; ++i) {
                auto* r = static_cast<Reader*>(events[static_cast<std::size_t>(i)].data.ptr);
                for (;;) {
                    const ssize_t got = ::recv(r->conn->fd(), chunk, sizeof chunk, 0);
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (got <= 0) {
                        r->closed = true;
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, r->conn->fd(), nullptr);
                        break;
                    }
                    r->buffer.append(chunk, static_cast<std::size_t>(got));
                    consume(*r);
                }
            }
        }
        ::close(ep);
    }

    void consume(Reader& r) {
        std::string_view rest(r.buffer);
        std::uint64_t count = 0;
        const std::uint64_t now = keep_ ? now_ns() : 0;
        for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
            const std::string_view l = rest.substr(0, lf);
            rest.remove_prefix(lf + 1);
            if (l.starts_with("PING ")) {
                std::string pong = "PONG " + std::string(l.substr(5));
                if (pong.back() == '\r') pong.pop_back();
                pong += "\r\n";
                ::send(r.conn->fd(), pong.data(), pong.size(), MSG_NOSIGNAL);
                continue;
            }
            const auto mark = l.find(kDeliveryMark);
            if (mark == std::string_view::npos) continue;
            ++count;
            if (keep_) {
                const auto text = l.substr(mark + kDeliveryMark.size());
                const auto space = text.find(' ');
                if (space != std::string_view::npos) {
                    const std::uint64_t sent = std::strtoull(text.data() + space + 1, nullptr, 10);
                    r.latencies.push_back(now - sent);
                }
            }
        }
        r.buffer.erase(0, r.buffer.size() - rest.size());
        if (count > 0) r.received.fetch_add(count, std::memory_order_release);
    }

    bool keep_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

}  // namespace irc_bench
