// The task of one IRC connection: reads the user's lines, takes the messages
// the server publishes, hands both to the IrcClient, and writes its lines.
//
// The reader, the writer, the loop and three helpers (the forwarder of
// published messages, the stall watchdog, the registration deadline) run as
// coroutines on the stream's strand, so the client needs no lock. The writer drains a bounded
// queue (outgoing_lines.hpp). The reader reads no further line while that
// queue is above its high-water mark or while the client's typed messages
// wait for their turn at the message task: a client is held back on its own
// socket, never dropped for what it asked for. Only a client whose writer
// could write nothing for the stall time-out is dropped.
//
// An exception escaping any of the coroutines is logged at error level and
// ends this client alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/fair_inbox.hpp"
#include "veyd/irc/limits.hpp"
#include "veyd/irc/messages.hpp"
#include "veyd/irc/unregistered.hpp"

namespace veyd2::irc {

// The client's end of the server's publisher.
class ClientMessages {
public:
    virtual ~ClientMessages() = default;
    // The next published message; honours cancellation.
    virtual asio::awaitable<korvel::Result<ClientSubMsg>> receive() = 0;
    // After it nothing more is queued for this client.
    virtual asio::awaitable<void> unsubscribe() = 0;
};

struct ClientParts {
    std::string address;  // address:port of the peer
    IrcConfig config;
    ClientId client_id = 0;
    std::shared_ptr<ClientMessages> messages;
    std::shared_ptr<UnreadSource> unread_events;
    // Where the client's typed messages wait for the message task.
    std::shared_ptr<InboxLane> lane;
    // Held until the client registers or its connection closes.
    UnregisteredSlot unregistered;
    IrcLimits limits;
};

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs the connection on the stream's own executor (a strand) until it ends;
// the stream is closed when the task has finished. Stream is a TCP socket or
// a TlsStream whose handshake is done.
template <class Stream>
void spawn_client(Stream stream, ClientParts parts);

}  // namespace veyd2::irc
