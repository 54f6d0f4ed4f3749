// One codec target per decoded type: the P2P messages, the event and its
// private message, VarInt, strings and sequences. CMake builds this file once
// per type, naming it in FUZZ_CODEC_TYPE and its form in FUZZ_CODEC_FORM.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/net/channel/message.hpp"
#include "korvel/serial/serial.hpp"
#include "support/check.hpp"
#include "support/round_trip.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/privmsg.hpp"
#include "veyd/sync/protocol_event_messages.hpp"

namespace {

using Decoded = FUZZ_CODEC_TYPE;

// The IRC form of a private message holds every field in its place.
[[maybe_unused]] void check_irc_form(const veyd2::PrivMsgEvent& msg) {
    const auto line = msg.to_string();
    veyd_fuzz::check(line.starts_with(":" + msg.nick + "!"), "the line starts with the nick");
    veyd_fuzz::check(line.ends_with(" :" + msg.text + "\r\n"), "the line ends with the text");
}

// What a decoded value must also allow besides its round trip (a template,
// so that the branches of other types are discarded).
template <class T>
void check_uses(const T& value) {
    if constexpr (std::is_same_v<T, veyd2::Event>) {
        check_irc_form(value.privmsg());
        static_cast<void>(value.hash());
    }
    if constexpr (std::is_same_v<T, veyd2::PrivMsgEvent>) {
        check_irc_form(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto value = veyd_fuzz::check_round_trip<Decoded>(std::span(data, size), veyd_fuzz::Form::FUZZ_CODEC_FORM)) {
        check_uses(*value);
    }
    return 0;
}
