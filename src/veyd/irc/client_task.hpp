// The task of one IRC connection: reads the user's lines, takes the messages
// the server publishes, hands both to the IrcClient, and writes its lines.
//
// The reader, the writer and the loop run as three coroutines on the stream's
// strand, so the client needs no lock. The writer drains a queue of at most
// MAX_OUTGOING_LINES lines: a user whose program stops reading is dropped
// instead of growing the daemon's memory, and never holds up the loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/messages.hpp"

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
    NotifierSend notifier;
    ClientId client_id = 0;
    std::shared_ptr<ClientMessages> messages;
    std::shared_ptr<UnreadSource> unread_events;
};

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs the connection on the stream's own executor (a strand) until it ends;
// the stream is closed when the task has finished. Stream is a TCP socket or
// a TlsStream whose handshake is done.
template <class Stream>
void spawn_client(Stream stream, ClientParts parts);

}  // namespace veyd2::irc
