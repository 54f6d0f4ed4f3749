// What passes between the IRC clients and the IRC server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "korvel/error/error.hpp"
#include "veyd/irc/delivery_window.hpp"
#include "veyd/irc/irc_config.hpp"
#include "veyd/chat/privmsg.hpp"

namespace veyd2::irc {

// The id of a client's subscription to the server's publisher; a message
// carries it so that it reaches every other local client but not its writer.
using ClientId = std::uint64_t;

// Client to server.
struct NotifierMsg {
    struct PrivMsg {
        PrivMsgEvent msg;
    };
    // Ignored by the server; nothing sends it.
    struct UpdateConfig {};
    std::variant<PrivMsg, UpdateConfig> value;
};

// One published message, shared by every client it reaches, with what each
// of them would otherwise work out again: the server builds it once.
struct PublishedMsg {
    PrivMsgEvent msg;
    // A local message holds its place in the delivery window until every
    // client has written it (or let it go); none for events from the network.
    DeliveryTicket ticket;
    // The message's quoted line form, for the clients' info line; empty when
    // that line was not being written as the message was published.
    std::string quoted;
    // False when the target cannot be sealed text, so no box need try it.
    bool target_may_be_sealed = false;
    // The line of the message as it arrived, for every client that shows it unopened.
    std::string line;

    static std::shared_ptr<const PublishedMsg> make(PrivMsgEvent msg, DeliveryTicket ticket);
};
using PublishedPtr = std::shared_ptr<const PublishedMsg>;

// Server to every client.
struct ClientSubMsg {
    struct PrivMsg {
        PublishedPtr published;
    };
    // A configuration for the client to merge; nothing publishes it.
    struct Config {
        std::shared_ptr<const IrcConfig> config;
    };
    std::variant<PrivMsg, Config> value;
};

// The sending end of the server's notifier queue: never waits; fails with
// QueueSendError once the server's message task has gone.
using NotifierSend = std::function<korvel::Result<void>(NotifierMsg, ClientId)>;

}  // namespace veyd2::irc
