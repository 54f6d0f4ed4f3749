// What passes between the IRC clients and the IRC server.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "korvel/error/error.hpp"
#include "veyd/irc/delivery_window.hpp"
#include "veyd/irc/irc_config.hpp"
#include "veyd/privmsg.hpp"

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

// Server to every client.
struct ClientSubMsg {
    struct PrivMsg {
        PrivMsgEvent msg;
        // A local client's message holds its place in the delivery window
        // until every client has written it; none for events from the network.
        DeliveryTicket ticket;
    };
    // A configuration for the client to merge; nothing publishes it.
    struct Config {
        IrcConfig config;
    };
    std::variant<PrivMsg, Config> value;
};

// The sending end of the server's notifier queue: never waits; fails with
// QueueSendError once the server's message task has gone.
using NotifierSend = std::function<korvel::Result<void>(NotifierMsg, ClientId)>;

}  // namespace veyd2::irc
