// Channel joins and chat messages in both directions.
#include <algorithm>
#include <optional>

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/replies.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {

using korvel::ErrorTag;
using korvel::fail;
using korvel::Result;
using korvel::text::quoted;
using korvel::text::sanitize;

asio::awaitable<Result<void>> IrcClient::on_receive_join(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (!name.starts_with('#')) continue;
        auto [it, added] = irc_config_.channels.try_emplace(name);
        if (added) it->second.topic = "n/a";
        if (it->second.joined) co_return Result<void>{};
        it->second.joined = true;
        const std::string topic = it->second.topic.value_or("n/a");
        it->second.topic = topic;
        if (auto sent = reply(join_line(prefix(), name)); !sent) co_return sent;
        if (auto sent = reply(join_topic_line(name, topic)); !sent) co_return sent;

        auto events = co_await unread_events_->copy();
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        // The replay may be far longer than the client's queue: each line
        // waits for room, so the writer drains while the replay goes on.
        for (auto& event : events) {
            auto shown = co_await write_stream_->room();
            if (shown) shown = process_msg(std::move(event.msg));
            if (!shown) {
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag_, shown.error().display());
                break;
            }
        }
    }
    co_return Result<void>{};
}

Result<void> IrcClient::on_receive_privmsg(std::string_view line, const std::string& target) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail(ErrorTag::MalformedPacket);
    std::string text(line.substr(colon + 1));
    // Text bound for a sealed channel or a contact stays out of the info log.
    if (is_private(target)) {
        KLOG_INFO(CLIENT_TARGET, "{}(Plain) PRIVMSG {}", tag_, sanitize(target));
    } else {
        KLOG_INFO(CLIENT_TARGET, "{}(Plain) PRIVMSG {} :{}", tag_, sanitize(target), sanitize(text));
    }
    PrivMsgEvent msg{irc_config_.nickname, std::move(text), target};

    const SealingBox* box = nullptr;
    if (target.starts_with('#')) {
        const auto it = irc_config_.channels.find(target);
        if (it == irc_config_.channels.end() || !it->second.joined) return {};
        box = channel_box(target);
    } else {
        if (irc_config_.private_key) box = contact_box(target);
        // A direct message goes out sealed or not at all.
        if (!box) return reply(no_such_nick_line(irc_config_.nickname, target));
    }
    if (box) {
        encrypt_privmsg(*box, msg);
        KLOG_INFO(CLIENT_TARGET, "{}(Encrypted) PRIVMSG: {}", tag_, quoted(msg.to_string()));
    }
    return notifier_(NotifierMsg{NotifierMsg::PrivMsg{std::move(msg)}}, client_id_);
}

Result<void> IrcClient::process_msg(PrivMsgEvent msg) {
    // Nothing from the network reaches a client that has not passed the password.
    if (!irc_config_.is_registered) return {};
    KLOG_INFO(CLIENT_TARGET, "{}msg from View: {}", tag_, quoted(msg.to_string()));
    return show(msg, true, nullptr);
}

Result<void> IrcClient::process_published(const PublishedPtr& published) {
    if (!irc_config_.is_registered) return {};
    const PublishedMsg& p = *published;
    // The server leaves the quoted form out when the info line was off as it published.
    std::string quoted_here;
    const auto quoted_form = [&]() -> const std::string& {
        if (!p.quoted.empty()) return p.quoted;
        quoted_here = quoted(p.msg.to_string());
        return quoted_here;
    };
    KLOG_INFO(CLIENT_TARGET, "{}msg from View: {}", tag_, quoted_form());
    return show(p.msg, p.target_may_be_sealed, SharedLine(published, &p.line));
}

Result<void> IrcClient::show(const PrivMsgEvent& arrived, bool target_may_be_sealed, SharedLine plain_line) {
    std::optional<PrivMsgEvent> opened;
    const PrivMsgEvent* msg = &arrived;
    const auto own = [&]() -> PrivMsgEvent& {
        if (!opened) msg = &opened.emplace(arrived);
        return *opened;
    };
    bool target_opened = false;
    if (target_may_be_sealed) {
        decrypt_target(own(), irc_config_.channels, irc_config_.contacts, keys_);
        target_opened = msg->target != arrived.target;
    }

    if (msg->target.starts_with('#')) {
        const auto it = irc_config_.channels.find(msg->target);
        if (it == irc_config_.channels.end() || !it->second.joined) return {};
        if (const SealingBox* box = channel_box(msg->target)) {
            decrypt_privmsg(*box, own());
            KLOG_DEBUG(CLIENT_TARGET, "{}Decrypted received message: {}", tag_, quoted(msg->to_string()));
        }
        auto& names = it->second.names;
        if (std::find(names.begin(), names.end(), msg->nick) == names.end()) names.push_back(msg->nick);
    } else {
        // Only a contact's box vouches for a direct message; a plain one that
        // merely names a contact as its target is not shown.
        if (!target_opened || !irc_config_.private_key) return {};
        const SealingBox* box = contact_box(msg->target);
        if (!box) return {};
        decrypt_privmsg(*box, own());
        KLOG_DEBUG(CLIENT_TARGET, "{}Decrypted received message: {}", tag_, quoted(msg->to_string()));
    }
    if (!opened && plain_line) return write_stream_->send_shared(std::move(plain_line));
    return reply(message_line(msg->nick, IRC_HOST, msg->target, msg->text));
}

}  // namespace veyd2::irc
