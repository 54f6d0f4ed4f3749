/*
 * Races a terminal cancellation against the arrival of the one byte that a reader waits for, over
 * 300 rounds, each with a fresh socket pair. The read may end either way; a round passes when its
 * completion handler has run within the hang bound.
 */
#include "korvel/net/transport/socket_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <future>

#include "support/executor_fixture.hpp"

namespace korvel::net {
namespace {

using Socket = asio::local::stream_protocol::socket;

class SocketStreamTest : public veyd_test::ExecutorTest {};

// A reader's cancellation that comes while its read is completing on the
// stream's strand must neither be lost nor touch the finished operation.
TEST_F(SocketStreamTest, CancellationRacingTheEndOfAReadIsHarmless) {
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        Socket ours(asio::make_strand(executor_->get_executor()));
        Socket peer(asio::make_strand(executor_->get_executor()));
        asio::local::connect_pair(ours, peer);
        SocketStream<Socket, ShutdownSend> stream(std::move(ours));

        // The signal, its slot and the reader's completion belong to this strand. A
        // cancellation_signal has no locking of its own, so the emit is posted here and not called
        // from the test thread.
        const auto reader_strand = executor_->new_strand();
        asio::cancellation_signal cancel;
        std::promise<bool> done;
        std::array<std::byte, 1> byte{};
        asio::co_spawn(reader_strand, stream.read_some(byte),
                       asio::bind_cancellation_slot(cancel.slot(), [&done](std::exception_ptr e, Result<std::size_t>) {
                           // The read's result is ignored, since a received byte and a cancelled
                           // read are equally good endings. A second completion would throw from
                           // set_value.
                           done.set_value(e == nullptr);
                       }));
        const std::array<std::uint8_t, 1> one{1};
        asio::post(reader_strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
        // Written from the test thread right after the post, so that the byte and the cancellation
        // reach the stream in no fixed order.
        asio::write(peer, asio::buffer(one));
        auto outcome = done.get_future();
        ASSERT_EQ(outcome.wait_for(veyd_test::kHangBound), std::future_status::ready);
        outcome.get();
    }
}

}  // namespace
}  // namespace korvel::net
