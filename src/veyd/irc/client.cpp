/*
 * Covers one client's path from a raw line to its command, together with the log filter, the
 * password check and the merge of a new configuration. A line is cleaned, logged in filtered form
 * and passed on to update; a failure at either step is logged with its cause and reaches the
 * caller as ChannelStopped. Sealing boxes come from a keyring built on the private key, so a new
 * configuration also brings a new keyring.
 */
#include "veyd/irc/client.hpp"

#include <sodium.h>

#include <array>

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"
#include "veyd/irc/line.hpp"
#include "veyd/irc/replies.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/chat/irc_host.hpp"

namespace veyd2::irc {

using korvel::ErrorTag;
using korvel::fail;
using korvel::Result;

// The keyring is built from the member irc_config_, because the parameter has been moved from by
// then. This relies on irc_config_ being declared before keys_ in the class: members are
// initialised in declaration order, not in the order written here.
IrcClient::IrcClient(std::shared_ptr<ReplySink> write_stream, std::string address,
                     IrcConfig irc_config, NotifierSend notifier, ClientId client_id,
                     std::shared_ptr<UnreadSource> unread_events)
    : write_stream_(std::move(write_stream)),
      tag_("[CLIENT " + address + "] "),
      irc_config_(std::move(irc_config)),
      keys_(irc_config_.private_key),
      notifier_(std::move(notifier)),
      client_id_(client_id),
      unread_events_(std::move(unread_events)) {}

Result<void> IrcClient::reply(std::string line) { return write_stream_->send(std::move(line)); }

std::string IrcClient::prefix() const { return user_prefix(irc_config_.nickname, IRC_HOST); }

// A target without a leading # counts as private even when it is no known contact. A channel
// counts only when it has a box, so a message to #dev without one is logged whole.
bool IrcClient::is_private(const std::string& target) {
    return !target.starts_with('#') || channel_box(target) != nullptr;
}

const SealingBox* IrcClient::channel_box(const std::string& channel) {
    const auto it = irc_config_.channels.find(channel);
    return it == irc_config_.channels.end() ? nullptr : keys_.channel_box(channel, it->second.secret);
}

const SealingBox* IrcClient::contact_box(const std::string& contact) {
    const auto it = irc_config_.contacts.find(contact);
    return it == irc_config_.contacts.end() ? nullptr : keys_.contact_box(contact, it->second.pubkey);
}

std::string IrcClient::loggable(std::string_view line) {
    const auto words = split_words(line);
    // A blank line has no first word, so it must leave before words[0] is read.
    if (words.empty()) return korvel::text::sanitize(line);
    const std::string command = to_upper(words[0]);
    // The comparison uses the upper-cased word but the log shows it as typed: "pass abc" is logged
    // as "pass".
    if (command == "PASS") return korvel::text::sanitize(words[0]);
    if (command == "PRIVMSG" && words.size() >= 2 && is_private(std::string(words[1]))) {
        std::string_view head = line.substr(0, line.find(':'));
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
        return korvel::text::sanitize(head);
    }
    return korvel::text::sanitize(line);
}

bool IrcClient::password_matches(std::string_view given) const {
    // Digests of equal length let the comparison take the same time whatever
    // the texts and their lengths.
    if (sodium_init() < 0) return false;
    std::array<unsigned char, crypto_generichash_BYTES> a{}, b{};
    crypto_generichash(a.data(), a.size(), reinterpret_cast<const unsigned char*>(given.data()),
                       given.size(), nullptr, 0);
    const std::string& want = irc_config_.password;
    crypto_generichash(b.data(), b.size(), reinterpret_cast<const unsigned char*>(want.data()),
                       want.size(), nullptr, 0);
    // With no password configured nothing matches, not even an empty one, although the two digests
    // would then be equal.
    return !want.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

asio::awaitable<Result<void>> IrcClient::process_line(std::string_view line) {
    auto cleaned = clean_input_line(line);
    if (!cleaned) {
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Connection error: {}", tag_, cleaned.error().display());
        // The cause goes to the log only, since the caller learns no more than that the client is
        // to stop.
        co_return fail(ErrorTag::ChannelStopped);
    }
    KLOG_INFO(CLIENT_TARGET, "{}Process msg: {}", tag_, loggable(*cleaned));
    auto done = co_await update(*cleaned);
    if (!done) {
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Connection error: {}", tag_, done.error().display());
        co_return fail(ErrorTag::ChannelStopped);
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> IrcClient::update_config(IrcConfig config) {
    // Entries are added or replaced by name and none is removed: a table of #a and #b merged with
    // #b and #c ends as #a, the new #b and #c. The nickname, key and password below are replaced
    // outright, even by empty values.
    for (auto& [name, info] : config.channels) irc_config_.channels.insert_or_assign(name, info);
    for (auto& [name, info] : config.contacts) irc_config_.contacts.insert_or_assign(name, info);
    irc_config_.nickname = std::move(config.nickname);
    irc_config_.private_key = std::move(config.private_key);
    irc_config_.password = std::move(config.password);
    // This has to follow the assignment of the private key, or contact boxes would still be made
    // with the previous one.
    keys_ = Keyring(irc_config_.private_key);
    std::vector<std::string> names;
    for (const auto& [name, info] : irc_config_.channels) names.push_back(name);
    // A failed join is only logged: the merged configuration stays in force and the caller sees
    // success. The list of names lives in this coroutine's frame, so the reference to it holds
    // across the wait.
    if (!co_await on_receive_join(names)) KLOG_WARN(CLIENT_TARGET, "Error to join updated channels");
    co_return Result<void>{};
}

}  // namespace veyd2::irc
