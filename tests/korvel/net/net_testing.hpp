// Small doubles for the channel tests: byte strings in spaced hex, a captured
// log, coroutine runners, and in-memory stream halves.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/log/log.hpp"
#include "korvel/serial/codec.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;
using korvel_serial::Bytes;

// Only a broken build waits this long.
constexpr auto kGenerousBound = std::chrono::seconds(30);

inline Bytes hex(std::string_view text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << static_cast<int>(line.level) << " [" << line.target << "] " << line.message;
}

// Captures every record up to debug level while it lives.
class LogCapture final : public log::Sink {
public:
    static std::shared_ptr<LogCapture> install(log::Level level = log::Level::Debug) {
        auto sink = std::make_shared<LogCapture>();
        log::install(level, {}, {sink});
        return sink;
    }
    ~LogCapture() override = default;

    void write(const log::Record& r) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The messages of one target, in order.
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.target == target) {
                out.push_back(line.message);
            }
        }
        return out;
    }
    bool contains(const LogLine& wanted) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Runs one coroutine on a private context to its end (or the bound).
template <class T>
std::optional<T> run(asio::awaitable<T> task) {
    asio::io_context ctx;
    std::optional<T> result;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr failure, T value) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        result = std::move(value);
    });
    ctx.run_for(kGenerousBound);
    return result;
}

// A read half over fixed bytes, at most `chunk` bytes per read; it ends (0)
// when they are used up. Counts what was consumed and the largest request.
class MemorySource {
public:
    explicit MemorySource(Bytes bytes, std::size_t chunk = SIZE_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk) {}

    asio::awaitable<Result<std::size_t>> read_some(std::span<std::byte> out) {
        largest_request_ = std::max(largest_request_, out.size());
        const std::size_t n = std::min({out.size(), chunk_, bytes_.size() - consumed_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(consumed_), n,
                    reinterpret_cast<std::uint8_t*>(out.data()));
        consumed_ += n;
        co_return n;
    }

    std::size_t consumed() const { return consumed_; }
    std::size_t largest_request() const { return largest_request_; }

private:
    Bytes bytes_;
    std::size_t chunk_;
    std::size_t consumed_ = 0;
    std::size_t largest_request_ = 0;
};

// A write half that keeps what it takes: at most `chunk` bytes per write, and
// from byte `fail_at` on it takes nothing more and answers with `failure`
// (or with 0 bytes taken when `failure` is empty).
class MemorySink {
public:
    explicit MemorySink(std::size_t chunk = SIZE_MAX, std::size_t fail_at = SIZE_MAX,
                        std::optional<Error> failure = std::nullopt)
        : chunk_(chunk), fail_at_(fail_at), failure_(std::move(failure)) {}

    asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> in) {
        const std::size_t room = fail_at_ - std::min(fail_at_, bytes_.size());
        if (room == 0) {
            if (failure_) {
                co_return fail(*failure_);
            }
            co_return 0;
        }
        const std::size_t n = std::min({in.size(), chunk_, room});
        const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
        bytes_.insert(bytes_.end(), p, p + n);
        co_return n;
    }

    const Bytes& bytes() const { return bytes_; }

private:
    std::size_t chunk_;
    std::size_t fail_at_;
    std::optional<Error> failure_;
    Bytes bytes_;
};

}  // namespace korvel::net::testing
