// The IRC server's publisher: every connected client under its id, each with
// a mailbox into which the fan-out tasks put what they publish. Putting never
// waits and wakes the client only when its mailbox had nothing: the client
// takes everything at once, on its own strand.
//
// Publishing, subscribing and unsubscribing take one mutex, so a client that
// subscribes while a message is being published gets only later messages,
// and every client sees the publications in one common order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/system/random.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/messages.hpp"

namespace veyd2::irc {

// Told when a mailbox that was empty gets a message; called on the
// publisher's thread, so it only schedules the client's own work.
class MailboxReader {
public:
    virtual ~MailboxReader() = default;
    virtual void mail_arrived() = 0;
};

// A message with the client it is not shown to (its sender), if any.
struct Publication {
    ClientSubMsg msg;
    std::optional<ClientId> exclude;
};

// What the server has published for one client and the client has not taken
// yet. Thread-safe.
class ClientMailbox {
public:
    // Past `bound` messages waiting, what arrives is dropped and the mailbox
    // counts as overflowed: the client is behind beyond repair.
    explicit ClientMailbox(std::size_t bound);

    // Who is told of new mail; what came before it is told at once.
    void set_reader(std::weak_ptr<MailboxReader> reader);
    void put(const ClientSubMsg& msg);
    // The batch's messages but those excluding `owner`, with one wake-up.
    void put_all(std::span<const Publication> batch, ClientId owner);

    // Everything put since the last take, oldest first; the next put tells
    // the reader again.
    std::vector<ClientSubMsg> take();
    bool overflowed() const;
    // Drops what waits; nothing is kept or told any more.
    void close();

private:
    // Needs `mutex_`; the reader when it is to be told now.
    std::shared_ptr<MailboxReader> arm_wake();

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::vector<ClientSubMsg> items_;
    std::weak_ptr<MailboxReader> reader_;
    bool told_ = false;  // the reader has been told and has not taken since
    bool overflowed_ = false;
    bool closed_ = false;
};

class ClientDirectory;
using ClientDirectoryPtr = std::shared_ptr<ClientDirectory>;

class ClientDirectory {
public:
    // `ids` draws the client ids; tests inject one to pin them.
    static ClientDirectoryPtr make(korvel::system::RandomSource ids = korvel::system::random_u64,
                                   std::size_t mailbox_bound = MAX_PUBLISHED_WAITING);

    // A client under a fresh random id. An older client holding the same id
    // is replaced; its mailbox closes.
    std::pair<ClientId, std::shared_ptr<ClientMailbox>> subscribe();
    // Nothing more is put for the client; what waits is dropped.
    void unsubscribe(ClientId id);

    // Into every client's mailbox, but that of `exclude`.
    void publish(const ClientSubMsg& msg, std::optional<ClientId> exclude = std::nullopt);
    // The batch in its order, each client woken once for all of it.
    void publish_all(std::span<const Publication> batch);

private:
    ClientDirectory(korvel::system::RandomSource ids, std::size_t mailbox_bound);

    korvel::system::RandomSource ids_;
    const std::size_t mailbox_bound_;
    std::mutex mutex_;
    std::unordered_map<ClientId, std::shared_ptr<ClientMailbox>> clients_;
};

}  // namespace veyd2::irc
