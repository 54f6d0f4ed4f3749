// One connected IRC client: its own state, the commands it understands, the
// joins and the messages in both directions. The connection task (client_task.hpp)
// owns it and runs every operation from its one task, so nothing here locks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/error/error.hpp"
#include "veyd/irc/irc_config.hpp"
#include "veyd/irc/messages.hpp"
#include "veyd/seal/keyring.hpp"

namespace veyd2::irc {

namespace asio = boost::asio;

// One whole line with its CR LF, shared by every client that is sent it.
using SharedLine = std::shared_ptr<const std::string>;

// Where the client's lines go: a bounded queue in front of the connection.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Takes one whole line with its CR LF; fails with the write's error once
    // the connection has failed, or when the client has stopped reading.
    virtual korvel::Result<void> send(std::string line) = 0;
    // The same for a line that other clients are sent too.
    virtual korvel::Result<void> send_shared(SharedLine line) { return send(*line); }
    // Returns once the queue has room for a burst of lines; fails as `send`
    // would. Whoever writes many lines in a row waits here between them.
    virtual asio::awaitable<korvel::Result<void>> room() = 0;
};

// One event of the unconfirmed table, as a join replays it.
struct UnreadMessage {
    std::uint64_t timestamp = 0;
    PrivMsgEvent msg;
};

// A copy of the unconfirmed-event table, taken under its lock.
class UnreadSource {
public:
    virtual ~UnreadSource() = default;
    virtual asio::awaitable<std::vector<UnreadMessage>> copy() = 0;
};

class IrcClient {
public:
    IrcClient(std::shared_ptr<ReplySink> write_stream, std::string address, IrcConfig irc_config,
              NotifierSend notifier, ClientId client_id, std::shared_ptr<UnreadSource> unread_events);

    // One line as read, with its line end; every failure is ChannelStopped.
    asio::awaitable<korvel::Result<void>> process_line(std::string_view line);
    // One cleaned line: carries out its command, then tries to register.
    asio::awaitable<korvel::Result<void>> update(std::string_view line);
    asio::awaitable<korvel::Result<void>> registre();
    // Merges a configuration and joins every channel of the merged table.
    asio::awaitable<korvel::Result<void>> update_config(IrcConfig config);

    asio::awaitable<korvel::Result<void>> on_receive_join(const std::vector<std::string>& names);
    korvel::Result<void> on_receive_privmsg(std::string_view line, const std::string& target);
    // Shows one replayed message when it concerns this user.
    korvel::Result<void> process_msg(PrivMsgEvent msg);
    // The same for a published message; a line that needs no opening is the
    // one the server made for every client.
    korvel::Result<void> process_published(const PublishedPtr& published);

    korvel::Result<void> on_receive_cap(std::string_view line, std::string_view subcommand);
    korvel::Result<void> on_receive_nick(const std::string& nick);
    korvel::Result<void> on_receive_part(const std::vector<std::string>& names);
    korvel::Result<void> on_receive_names(const std::vector<std::string>& names);
    korvel::Result<void> on_receive_topic(std::string_view line, const std::string& channel);
    korvel::Result<void> on_ping(std::string_view token);

    korvel::Result<void> reply(std::string line);

    const IrcConfig& irc_config() const { return irc_config_; }
    // True once a "PASS" was refused: the connection is then closed after a pause.
    bool password_refused() const { return password_refused_; }
    // "[CLIENT address:port] ", the start of every log line of this client.
    const std::string& tag() const { return tag_; }
    ClientId client_id() const { return client_id_; }

private:
    std::string prefix() const;
    // After the "msg from View" line: opens what this client can open and
    // writes the line when the message concerns the user. `arrived` is not
    // copied unless something is opened; `plain_line` is its line, if made.
    korvel::Result<void> show(const PrivMsgEvent& arrived, bool target_may_be_sealed, SharedLine plain_line);
    // The line as the info log may show it: no password, no private text.
    std::string loggable(std::string_view line);
    // Whether a PRIVMSG to this target carries text that must stay out of logs.
    bool is_private(const std::string& target);
    // The box of a joined or known channel, or of a contact; null when none.
    const SealingBox* channel_box(const std::string& channel);
    const SealingBox* contact_box(const std::string& contact);
    bool password_matches(std::string_view given) const;

    std::shared_ptr<ReplySink> write_stream_;
    std::string tag_;
    IrcConfig irc_config_;
    // Boxes are derived once per channel secret and contact key, not per message.
    Keyring keys_;
    NotifierSend notifier_;
    ClientId client_id_;
    std::shared_ptr<UnreadSource> unread_events_;
    bool password_refused_ = false;
};

}  // namespace veyd2::irc
