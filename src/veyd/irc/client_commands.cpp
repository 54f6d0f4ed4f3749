// The commands of a client and its registration.
#include <array>

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/line.hpp"
#include "veyd/irc/replies.hpp"
#include "veyd/irc/targets.hpp"

namespace veyd2::irc {

using korvel::ErrorTag;
using korvel::fail;
using korvel::Result;

namespace {

// What a client may do before it is registered: register, keep alive, leave.
bool allowed_before_registration(std::string_view command) {
    constexpr std::array<std::string_view, 6> allowed{"CAP", "PASS", "NICK", "USER", "PING", "QUIT"};
    for (auto c : allowed) {
        if (c == command) return true;
    }
    return false;
}

std::vector<std::string> capability_names(const IrcConfig& config) {
    std::vector<std::string> names;
    for (const auto& [name, enabled] : config.capabilities) names.push_back(name);
    return names;
}

}  // namespace

asio::awaitable<Result<void>> IrcClient::update(std::string_view line) {
    if (line.size() > MAX_COMMAND_LINE_BYTES) co_return fail(ErrorTag::MalformedPacket);
    auto parsed = parse_line(line);
    if (!parsed) co_return fail(parsed.error());
    const auto& [command, param] = *parsed;

    Result<void> done;
    if (!irc_config_.is_registered && !allowed_before_registration(command)) {
        done = reply(not_registered_line(irc_config_.is_nick_init ? irc_config_.nickname : "*"));
    } else if (command == "CAP") {
        done = on_receive_cap(line, to_upper(param));
    } else if (command == "PASS") {
        if (password_matches(param)) {
            irc_config_.is_pass_init = true;
        } else {
            KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Password is not correct!", tag_);
            password_refused_ = true;
            done = fail(ErrorTag::NetworkServiceStopped);
        }
    } else if (command == "USER") {
        if (irc_config_.is_pass_init) {
            irc_config_.is_user_init = true;
        } else {
            KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Password is required", tag_);
            done = fail(ErrorTag::NetworkServiceStopped);
        }
    } else if (command == "NICK") {
        done = on_receive_nick(param);
    } else if (command == "JOIN") {
        done = co_await on_receive_join(split_on(param, ','));
    } else if (command == "PART") {
        done = on_receive_part(split_on(param, ','));
    } else if (command == "NAMES") {
        done = on_receive_names(split_on(param, ','));
    } else if (command == "TOPIC") {
        done = on_receive_topic(line, param);
    } else if (command == "PING") {
        done = on_ping(param);
    } else if (command == "PRIVMSG") {
        done = on_receive_privmsg(line, param);
    } else if (command == "QUIT") {
        co_return fail(ErrorTag::NetworkServiceStopped);
    } else {
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Unimplemented `{}` command", tag_,
                  korvel::log::excerpt(command));
    }
    if (!done) co_return done;
    co_return co_await registre();
}

asio::awaitable<Result<void>> IrcClient::registre() {
    auto& c = irc_config_;
    if (!c.is_pass_init && c.password.empty()) c.is_pass_init = true;
    if (c.is_registered) co_return Result<void>{};
    if (!c.is_cap_end || !c.is_nick_init || !c.is_user_init) co_return Result<void>{};
    KLOG_DEBUG(CLIENT_TARGET, "Initializing peer connection");
    if (auto sent = reply(welcome_line(c.nickname)); !sent) co_return sent;
    c.is_registered = true;
    std::vector<std::string> names;
    for (const auto& [name, info] : c.channels) names.push_back(name);
    co_return co_await on_receive_join(names);
}

Result<void> IrcClient::on_receive_cap(std::string_view line, std::string_view subcommand) {
    irc_config_.is_cap_end = false;
    const auto names = capability_names(irc_config_);
    if (subcommand == "LS") return reply(cap_ls_line(prefix(), names));
    if (subcommand == "REQ") {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return fail(ErrorTag::MalformedPacket);
        std::vector<std::string> ack, nak;
        for (auto& name : split_on(line.substr(colon + 1), ' ')) {
            auto it = irc_config_.capabilities.find(name);
            if (it != irc_config_.capabilities.end()) {
                it->second = true;
                ack.push_back(std::move(name));
            } else {
                nak.push_back(std::move(name));
            }
        }
        if (auto sent = reply(cap_ack_line(prefix(), ack)); !sent) return sent;
        return reply(cap_nak_line(prefix(), nak));
    }
    if (subcommand == "LIST") {
        std::vector<std::string> enabled;
        for (const auto& [name, on] : irc_config_.capabilities) {
            if (on) enabled.push_back(name);
        }
        return reply(cap_list_line(prefix(), enabled));
    }
    if (subcommand == "END") irc_config_.is_cap_end = true;
    return {};
}

Result<void> IrcClient::on_receive_nick(const std::string& nick) {
    if (nick.size() > MAX_NICK_BYTES) return {};
    irc_config_.is_nick_init = true;
    const std::string old_prefix = prefix();
    irc_config_.nickname = nick;
    return reply(nick_change_line(old_prefix, nick));
}

Result<void> IrcClient::on_receive_part(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto sent = reply(part_line(prefix(), name)); !sent) return sent;
        if (auto it = irc_config_.channels.find(name); it != irc_config_.channels.end()) {
            it->second.joined = false;
        }
    }
    return {};
}

Result<void> IrcClient::on_receive_names(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (!name.starts_with('#')) continue;
        const auto it = irc_config_.channels.find(name);
        if (it == irc_config_.channels.end()) continue;
        if (it->second.names.empty()) return {};
        if (auto sent = reply(names_line(prefix(), name, it->second.names)); !sent) return sent;
        if (auto sent = reply(end_of_names_line(irc_config_.nickname, name)); !sent) return sent;
    }
    return {};
}

Result<void> IrcClient::on_receive_topic(std::string_view line, const std::string& channel) {
    const auto it = irc_config_.channels.find(channel);
    const auto colon = line.find(':');
    if (it == irc_config_.channels.end()) return {};
    if (colon != std::string_view::npos) {
        std::string topic(line.substr(colon + 1));
        it->second.topic = topic;
        return reply(topic_set_line(prefix(), channel, topic));
    }
    if (it->second.topic) return reply(topic_line(irc_config_.nickname, channel, *it->second.topic));
    return reply(no_topic_line(irc_config_.nickname, channel));
}

Result<void> IrcClient::on_ping(std::string_view token) { return reply(pong_line(token)); }

}  // namespace veyd2::irc
