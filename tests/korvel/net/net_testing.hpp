// Small doubles for the channel tests: byte strings in spaced hex, captured
// log lines, a coroutine runner, and in-memory stream halves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "korvel/log/log.hpp"
#include "korvel/serial/codec.hpp"
#include "support/hex.hpp"
#include "support/log_capture.hpp"

namespace korvel::net::testing {

namespace asio = boost::asio;
using korvel_serial::Bytes;
using veyd_test::hex;

// Only a broken build waits this long.
constexpr auto kGenerousBound = std::chrono::seconds(30);

// The messages one target logged, in order.
inline std::vector<std::string> messages(const veyd_test::LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& record : capture.records()) {
        if (record.target == target) {
            out.push_back(record.message);
        }
    }
    return out;
}

inline bool logged(const veyd_test::LogCapture& capture, log::Level level, std::string_view target,
                   std::string_view message) {
    const auto records = capture.records();
    return std::any_of(records.begin(), records.end(), [&](const auto& r) {
        return r.level == level && r.target == target && r.message == message;
    });
}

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
        ++writes_;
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
    std::size_t writes() const { return writes_; }

private:
    std::size_t writes_ = 0;
    std::size_t chunk_;
    std::size_t fail_at_;
    std::optional<Error> failure_;
    Bytes bytes_;
};

}  // namespace korvel::net::testing
