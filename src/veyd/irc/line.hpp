// The first steps of every line from a user's IRC program: stripping the line
// end, and splitting off the command and its one parameter.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/error/error.hpp"

namespace veyd2::irc {

// The line without its one line end (CR LF or LF); ChannelStopped for an empty
// line, a lone line end and a line without a final LF.
korvel::Result<std::string> clean_input_line(std::string_view line);

// (command upper-cased, first parameter); MalformedPacket with fewer than two words.
korvel::Result<std::pair<std::string, std::string>> parse_line(std::string_view line);

// Words separated by tab, LF, FF, CR or space; no empty words.
std::vector<std::string_view> split_words(std::string_view line);

// Full Unicode upper-case mapping (root locale); invalid UTF-8 is left as it is.
std::string to_upper(std::string_view text);

// Pieces between every `sep`, empty pieces included.
std::vector<std::string> split_on(std::string_view text, char sep);

}  // namespace veyd2::irc
