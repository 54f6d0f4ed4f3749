#include "korvel/net/transport/socket_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>

#include "korvel/system/task_handle.hpp"
#include "support/executor_fixture.hpp"

namespace korvel::net {
namespace {

using Socket = asio::local::stream_protocol::socket;

class SocketStreamTest : public veyd_test::ExecutorTest {};

// A read cancelled from the reader's own strand just as its bytes arrive on
// the stream's strand: whichever wins, nothing of the read is touched after
// it has ended (the sanitizers watch).
TEST_F(SocketStreamTest, ReadCancelledAsItsBytesArriveLeavesNothingBehind) {
    for (int round = 0; round < 300; ++round) {
        Socket ours(asio::make_strand(executor_->get_executor()));
        Socket peer(asio::make_strand(executor_->get_executor()));
        asio::local::connect_pair(ours, peer);
        SocketStream<Socket, ShutdownSend> stream(std::move(ours));
        auto reader = [](TransportStream& s) -> asio::awaitable<void> {
            std::array<std::byte, 16> buffer{};
            (void)co_await s.read_some(buffer);
        };
        auto task = system::TaskHandle::spawn(executor_->get_executor(), reader(stream));
        const std::array<char, 1> byte{'x'};
        asio::write(peer, asio::buffer(byte));
        task.cancel();
        run(task.wait());
    }
}

}  // namespace
}  // namespace korvel::net
