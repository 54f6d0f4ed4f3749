// Packet framing as a channel reads it: read_packet through the channel's
// read-ahead buffer over a source that yields the input in pieces. Every
// packet read, written again, gives back the bytes it came from.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/net/channel/packet.hpp"
#include "korvel/net/channel/read_buffer.hpp"
#include "support/check.hpp"
#include "support/piece_source.hpp"
#include "support/run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::Result;
using korvel::net::Packet;

// A write half that keeps everything.
class KeepingSink {
public:
    asio::awaitable<Result<std::size_t>> write_some(std::span<const std::byte> bytes) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        kept.insert(kept.end(), p, p + bytes.size());
        co_return bytes.size();
    }
    korvel_serial::Bytes kept;
};

asio::awaitable<std::vector<Packet>> read_all(korvel::net::ReadBuffer<veyd_fuzz::PieceSource>& reader) {
    std::vector<Packet> packets;
    for (;;) {
        auto packet = co_await korvel::net::read_packet(reader);
        if (!packet) co_return packets;
        packets.push_back(std::move(*packet));
    }
}

// The wire form of the packets, up to the first that cannot be sent (an empty command).
asio::awaitable<korvel_serial::Bytes> write_all(const std::vector<Packet>& packets) {
    KeepingSink sink;
    for (const auto& packet : packets) {
        if (packet.command.empty()) break;
        auto sent = co_await korvel::net::send_packet(sink, packet);
        veyd_fuzz::check(sent.has_value(), "a packet that was read can be sent");
    }
    co_return sink.kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    return 0;
}

// Input: a pattern length byte, the pattern of piece sizes, a byte choosing a
// small read-ahead buffer or the channel's own, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veyd_fuzz::Input in(data, size);
    const auto pattern = in.take(in.byte() % 8);
    const std::uint8_t buffer_choice = in.byte();
    const std::size_t capacity = buffer_choice == 0 ? korvel::net::kChannelReadBuffer : buffer_choice;
    const auto wire = in.rest();

    korvel::net::ReadBuffer<veyd_fuzz::PieceSource> reader(veyd_fuzz::PieceSource(wire, pattern), capacity);
    const auto packets = veyd_fuzz::run(read_all(reader));
    const auto written = veyd_fuzz::run(write_all(packets));
    veyd_fuzz::check(written.size() <= wire.size() && std::equal(written.begin(), written.end(), wire.begin()),
                     "packets written again give the bytes they were read from");
    return 0;
}
