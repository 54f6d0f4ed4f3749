// What every per-channel protocol implements, and the session-kind bits that
// select the channels a protocol runs on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel/error/error.hpp"
#include "korvel/system/executor.hpp"

namespace korvel::net {

namespace asio = boost::asio;

class Channel;
using ChannelPtr = std::shared_ptr<Channel>;
class P2p;
using P2pPtr = std::shared_ptr<P2p>;

using SessionKindMask = std::uint32_t;
inline constexpr SessionKindMask SESSION_KIND_INBOUND = 0b0001;
inline constexpr SessionKindMask SESSION_KIND_OUTBOUND = 0b0010;
inline constexpr SessionKindMask SESSION_KIND_MANUAL = 0b0100;
inline constexpr SessionKindMask SESSION_KIND_SEED = 0b1000;
inline constexpr SessionKindMask SESSION_KIND_ALL = 0b1111;

class ProtocolBase {
public:
    virtual ~ProtocolBase() = default;
    // Called once, after the version handshake; a protocol's jobs start here.
    // The instance must be owned by a ProtocolBasePtr.
    virtual asio::awaitable<Result<>> start(system::ExecutorPtr executor) = 0;
    // A fixed text ("ProtocolPing").
    virtual std::string_view name() const = 0;
};

using ProtocolBasePtr = std::shared_ptr<ProtocolBase>;

}  // namespace korvel::net
