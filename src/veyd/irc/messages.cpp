// A published message's shared forms, worked out once by the server.
#include "veyd/irc/messages.hpp"

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"
#include "veyd/seal/crypto.hpp"
#include "veyd/irc/replies.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {

std::shared_ptr<const PublishedMsg> PublishedMsg::make(PrivMsgEvent msg, DeliveryTicket ticket) {
    auto p = std::make_shared<PublishedMsg>();
    // The quoted form is built only while the log would show it, which spares that work for each
    // message otherwise.
    if (korvel::log::enabled(korvel::log::Level::Info, CLIENT_TARGET)) {
        p->quoted = korvel::text::quoted(msg.to_string());
    }
    p->target_may_be_sealed = decode_sealed(msg.target).has_value();
    p->line = message_line(msg.nick, IRC_HOST, msg.target, msg.text);
    // The message is moved last because the quoted form, the sealed check and the line are all
    // read from it.
    p->msg = std::move(msg);
    p->ticket = std::move(ticket);
    return p;
}

}  // namespace veyd2::irc
