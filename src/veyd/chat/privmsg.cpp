/*
 * Formats a chat message as one IRC line.
 */
#include "veyd/chat/privmsg.hpp"

#include "veyd/chat/irc_host.hpp"

namespace veyd2 {

std::string PrivMsgEvent::to_string() const {
    std::string line;
    // The fixed pieces take 1 + 6 + 9 + 2 + 2 = 20 characters, within the 24 reserved.
    line.reserve(nick.size() + text.size() + target.size() + IRC_HOST.size() + 24);
    line += ':';
    line += nick;
    line += "!anon@";
    line += IRC_HOST;
    line += " PRIVMSG ";
    line += target;
    line += " :";
    line += text;
    line += "\r\n";
    return line;
}

}  // namespace veyd2
