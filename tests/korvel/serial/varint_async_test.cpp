// VarInt over real local stream sockets.
#include "korvel/serial/varint_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvel/serial/codec_testing.hpp"

namespace korvel_serial {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Only a broken build waits this long.
constexpr auto kGenerousBound = std::chrono::seconds(30);

// Joins two sockets on one context that only the test's own thread runs, so tests and handlers
// never overlap.
class VarIntStream : public ::testing::Test {
protected:
    VarIntStream() { asio::local::connect_pair(writer, reader); }

    // Drives the task to its end on the calling thread. The result stays empty if the bound passes
    // first, and an exception from the task leaves through run_for. A context that has run out of
    // work stays stopped, so without the restart a second run in the same test would do nothing.
    template <class T>
    std::optional<T> run(asio::awaitable<T> task) {
        std::optional<T> result;
        asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr failure, T value) {
            if (failure) {
                std::rethrow_exception(failure);
            }
            result = std::move(value);
        });
        ctx.run_for(kGenerousBound);
        ctx.restart();
        return result;
    }

    void send_raw(std::string_view bytes) { asio::write(writer, asio::buffer(testing::hex(bytes))); }

    // Declared ahead of the sockets because they are built from it and must be destroyed before
    // it.
    asio::io_context ctx;
    Socket writer{ctx};
    Socket reader{ctx};
};

TEST_F(VarIntStream, CarriesEveryFormAndReadsNothingBeyondIt) {
    const std::vector<std::uint64_t> values{0, 252, 253, 65535, 65536, 4294967295, 4294967296, UINT64_MAX};
    // The coroutine reaches its captures through the closure, so the lambda is a named local that
    // outlives the run.
    auto exchange = [&]() -> asio::awaitable<bool> {
        for (auto value : values) {
            const auto written = co_await encode_async(writer, VarInt{value});
            EXPECT_EQ(written, varint_form(value).size);
        }
        // Reading starts only after every write is done; the eight forms total 36 bytes
        // (1+1+3+3+5+5+9+9), which the socket buffers without a reader.
        for (auto value : values) {
            const auto decoded = co_await decode_async(reader);
            EXPECT_EQ(decoded, VarInt{value});
        }
        co_return true;
    };
    ASSERT_TRUE(run(exchange()));
    EXPECT_EQ(reader.available(), 0u);
}

TEST_F(VarIntStream, FailsLikeTheInMemoryDecoder) {
    const struct {
        const char* bytes;
        korvel::IoErrorKind kind;
        std::optional<std::string> message;
    } cases[] = {
        {"fd fc 00", korvel::IoErrorKind::Other, "Non-minimal VarInt"},
        {"fe ff ff 00 00", korvel::IoErrorKind::Other, "Non-minimal VarInt"},
        // The peer closes after the tag byte: no message, unlike in memory.
        {"fd", korvel::IoErrorKind::UnexpectedEof, std::nullopt},
        {"", korvel::IoErrorKind::UnexpectedEof, std::nullopt},
    };
    for (const auto& [bytes, kind, message] : cases) {
        SCOPED_TRACE(bytes);
        // Each case closes its writing end, so it needs a pair of its own rather than the
        // fixture's.
        Socket writer_end{ctx};
        Socket reader_end{ctx};
        asio::local::connect_pair(writer_end, reader_end);
        asio::write(writer_end, asio::buffer(testing::hex(bytes)));
        // Closing turns the missing bytes into an end of stream; with the writer open the short
        // cases would wait for more until the bound.
        writer_end.close();

        auto decoded = run(decode_async(reader_end));
        // The outer optional tells whether the task finished, the inner result whether it decoded.
        ASSERT_TRUE(decoded);
        ASSERT_FALSE(*decoded);
        EXPECT_EQ(decoded->error().kind(), kind);
        EXPECT_EQ(decoded->error().message(), message);
    }
}

TEST_F(VarIntStream, CancelledReadEndsWithAnErrorAndLeavesTheStreamUsable) {
    asio::cancellation_signal cancel;
    std::optional<StreamResult<VarInt>> decoded;
    asio::co_spawn(ctx, decode_async(reader),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, StreamResult<VarInt> r) {
                       ASSERT_FALSE(failure);
                       decoded = std::move(r);
                   }));
    // poll runs what is ready without blocking, so the coroutine starts and suspends on the empty
    // socket.
    ctx.poll();  // up to the pending read
    ASSERT_FALSE(decoded);
    cancel.emit(asio::cancellation_type::terminal);
    ctx.run_for(kGenerousBound);
    ctx.restart();
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(*decoded);
    EXPECT_EQ(decoded->error().os_error(), ECANCELED);

    // Tag fd, then fd 00 as a little-endian 253. Decoding it shows that the cancelled read left no
    // pending operation behind to swallow these bytes.
    send_raw("fd fd 00");
    const auto after = run(decode_async(reader));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, VarInt{253});
}

// A stream whose writes accept nothing.
struct StalledWriter {
    using executor_type = asio::io_context::executor_type;
    executor_type executor;
    executor_type get_executor() const { return executor; }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers&, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler) {
                // Completes with success and zero bytes, which is neither progress nor an error,
                // so the encoder itself has to turn it into a failure. Posting keeps the handler
                // from running inside the initiating call.
                asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}, 0); });
            },
            token);
    }
};

TEST_F(VarIntStream, WriteThatAcceptsNoBytesFailsWithWriteZero) {
    StalledWriter stalled{ctx.get_executor()};
    auto written = run(encode_async(stalled, VarInt{300}));
    ASSERT_TRUE(written);
    ASSERT_FALSE(*written);
    EXPECT_EQ(written->error().kind(), korvel::IoErrorKind::WriteZero);
}

}  // namespace
}  // namespace korvel_serial
