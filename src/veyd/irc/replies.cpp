/*
 * Each builder here formats one IRC line and returns it as a string, sending nothing itself. Texts
 * are cleaned on the way in: irc_safe keeps a value on one line, and nick_token also keeps it one
 * word. Nothing is shared between calls, so the builders can run in any order. A prefix parameter
 * goes in as given, so the caller brings it ready made with its leading colon, as user_prefix
 * builds it.
 */
#include "veyd/irc/replies.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace veyd2::irc {

std::string irc_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // One byte replaces one byte, so the length stays the same: "a\r\nb" becomes "a", two
        // spaces, "b". Spaces already in the text stay, so the result may still be several words.
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return out;
}

std::string nick_token(std::string_view nick) {
    // An empty token would shift the words after it, and front() below needs at least one
    // character.
    if (nick.empty()) return "_";
    std::string out(nick);
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters; the cast keeps UTF-8 nicks intact.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == ' ' || c == '!' || c == '@') c = '_';
    }
    // Only a colon in front would start a trailing parameter, so later ones stay: ":a b:c" becomes
    // "_a_b:c".
    if (out.front() == ':') out.front() = '_';
    return out;
}

namespace {
std::string joined(const std::vector<std::string>& names) {
    // Cleaning once after the join is enough, as the separators are plain spaces. An empty list
    // gives an empty string.
    return irc_safe(fmt::format("{}", fmt::join(names, " ")));
}
std::string joined_nicks(const std::vector<std::string>& names) {
    std::vector<std::string> tokens;
    tokens.reserve(names.size());
    // Each name is cleaned before the join, since afterwards a space inside a nick would look like
    // a separator: "a b" and "c" give "a_b c", two nicks and not three.
    for (const auto& name : names) tokens.push_back(nick_token(name));
    return fmt::format("{}", fmt::join(tokens, " "));
}
}  // namespace

std::string user_prefix(std::string_view nick, std::string_view host) {
    return fmt::format(":{}!anon@{}", irc_safe(nick), host);
}

std::string nick_change_line(std::string_view old_prefix, std::string_view new_nick) {
    return fmt::format("{} NICK {}\r\n", old_prefix, irc_safe(new_nick));
}

std::string part_line(std::string_view prefix, std::string_view name) {
    return fmt::format("{} PART {}\r\n", prefix, irc_safe(name));
}

std::string names_line(std::string_view prefix, std::string_view channel,
                       const std::vector<std::string>& names) {
    return fmt::format("{} 353 = {} : {}\r\n", prefix, irc_safe(channel), joined_nicks(names));
}

std::string end_of_names_line(std::string_view nick, std::string_view channel) {
    return fmt::format(":Korvel 366 {} {} :End of NAMES list\r\n", irc_safe(nick),
                       irc_safe(channel));
}

std::string topic_line(std::string_view nick, std::string_view channel, std::string_view topic) {
    return fmt::format("332 {} {} :{}\r\n", irc_safe(nick), irc_safe(channel), irc_safe(topic));
}

std::string no_topic_line(std::string_view nick, std::string_view channel) {
    return fmt::format("331 {} {} :No topic is set\r\n", irc_safe(nick), irc_safe(channel));
}

std::string topic_set_line(std::string_view prefix, std::string_view channel,
                           std::string_view topic) {
    return fmt::format("{} TOPIC {} :{}\r\n", prefix, irc_safe(channel), irc_safe(topic));
}

std::string pong_line(std::string_view token) {
    return fmt::format("PONG {}\r\n", irc_safe(token));
}

std::string cap_ls_line(std::string_view prefix, const std::vector<std::string>& names) {
    return fmt::format("{} CAP * LS :{}\r\n", prefix, joined(names));
}

std::string cap_ack_line(std::string_view prefix, const std::vector<std::string>& names) {
    return fmt::format("{} CAP * ACK :{}\r\n", prefix, joined(names));
}

std::string cap_nak_line(std::string_view prefix, const std::vector<std::string>& names) {
    return fmt::format("{} CAP * NAK :{}\r\n", prefix, joined(names));
}

std::string cap_list_line(std::string_view prefix, const std::vector<std::string>& names) {
    return fmt::format("{} CAP * LIST :{}\r\n", prefix, joined(names));
}

std::string welcome_line(std::string_view nick) {
    return fmt::format(":korvel 001 {} :Let there be korv\r\n", irc_safe(nick));
}

std::string join_line(std::string_view prefix, std::string_view channel) {
    return fmt::format("{} JOIN {}\r\n", prefix, irc_safe(channel));
}

std::string join_topic_line(std::string_view channel, std::string_view topic) {
    return fmt::format(":Korvel TOPIC {} :{}\r\n", irc_safe(channel), irc_safe(topic));
}

std::string message_line(std::string_view nick, std::string_view host, std::string_view target,
                         std::string_view text) {
    // The nick ends at "!" for the reader, hence the stricter nick_token. The text follows " :"
    // and may hold spaces; a line break in it becomes a space, so one call gives one PRIVMSG.
    return fmt::format(":{}!anon@{} PRIVMSG {} :{}\r\n", nick_token(nick), host, irc_safe(target),
                       irc_safe(text));
}

std::string not_registered_line(std::string_view nick) {
    return fmt::format(":korvel 451 {} :You have not registered\r\n", irc_safe(nick));
}

std::string no_such_nick_line(std::string_view nick, std::string_view target) {
    return fmt::format(":korvel 401 {} {} :No such nick/channel\r\n", irc_safe(nick),
                       irc_safe(target));
}

}  // namespace veyd2::irc
