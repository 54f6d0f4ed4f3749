// The task of one IRC connection: reads the user's lines, takes the messages
// the server publishes, hands both to the IrcClient, and writes its lines.
//
// One coroutine reads the lines and runs each command; the writer, the
// mailbox of published messages, the stall watchdog and the registration
// deadline are completion handlers. All of them run on the stream's strand,
// so the client needs no lock. Published messages are shown as they arrive
// while no command is running, and after the command otherwise, in order.
// The writer drains a bounded queue (outgoing_lines.hpp), many lines per
// write. The reader reads no further line while that queue is above its
// high-water mark or while the client's typed messages wait for their turn at
// the message task: a client is held back on its own socket, never dropped
// for what it asked for. Only a client whose writer could write nothing for
// the stall time-out is dropped.
//
// An exception escaping any of these is logged at error level and ends this
// client alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/client_directory.hpp"
#include "veyd/irc/fair_inbox.hpp"
#include "veyd/irc/limits.hpp"
#include "veyd/irc/messages.hpp"
#include "veyd/irc/unregistered.hpp"

namespace veyd2::irc {

struct ClientParts {
    std::string address;  // address:port of the peer
    IrcConfig config;
    ClientId client_id = 0;
    // The server's publisher, which the client leaves as it closes, and the
    // client's mailbox there.
    ClientDirectoryPtr directory;
    std::shared_ptr<ClientMailbox> mailbox;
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
