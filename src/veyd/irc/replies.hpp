// The lines the daemon writes to an IRC client, each with its CR LF end.
//
// Every inserted text passes through `irc_safe`, so a nick, target, text or
// names list from a peer can never end a line early or smuggle in another one;
// a nick from the network is one nick token besides (`nick_token`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veyd2::irc {

// CR, LF and NUL replaced by a space; every other byte unchanged.
std::string irc_safe(std::string_view text);

// One token that IRC programs read as a nick and nothing more: spaces, "!",
// "@", control characters and a leading ":" become "_", and an empty nick is "_".
std::string nick_token(std::string_view nick);

// ":" nick "!anon@" host: the prefix of lines sent on a user's behalf.
std::string user_prefix(std::string_view nick, std::string_view host);

std::string nick_change_line(std::string_view old_prefix, std::string_view new_nick);
std::string part_line(std::string_view prefix, std::string_view name);
// Every name as a nick token.
std::string names_line(std::string_view prefix, std::string_view channel,
                       const std::vector<std::string>& names);
std::string end_of_names_line(std::string_view nick, std::string_view channel);
std::string topic_line(std::string_view nick, std::string_view channel, std::string_view topic);
std::string no_topic_line(std::string_view nick, std::string_view channel);
std::string topic_set_line(std::string_view prefix, std::string_view channel,
                           std::string_view topic);
std::string pong_line(std::string_view token);
std::string cap_ls_line(std::string_view prefix, const std::vector<std::string>& names);
std::string cap_ack_line(std::string_view prefix, const std::vector<std::string>& names);
std::string cap_nak_line(std::string_view prefix, const std::vector<std::string>& names);
std::string cap_list_line(std::string_view prefix, const std::vector<std::string>& names);
std::string welcome_line(std::string_view nick);
std::string join_line(std::string_view prefix, std::string_view channel);
std::string join_topic_line(std::string_view channel, std::string_view topic);
// The sender nick as a nick token.
std::string message_line(std::string_view nick, std::string_view host, std::string_view target,
                         std::string_view text);
// 451 to a client that is not registered yet; `nick` is "*" before any NICK.
std::string not_registered_line(std::string_view nick);
// 401 to the writer of a direct message that cannot be sealed.
std::string no_such_nick_line(std::string_view nick, std::string_view target);

}  // namespace veyd2::irc
