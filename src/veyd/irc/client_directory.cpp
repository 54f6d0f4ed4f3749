// The publisher's table of clients and each client's mailbox.
#include "veyd/irc/client_directory.hpp"

namespace veyd2::irc {

ClientMailbox::ClientMailbox(std::size_t bound) : bound_(bound) {}

std::shared_ptr<MailboxReader> ClientMailbox::arm_wake() {
    if (told_ || items_.empty()) return nullptr;
    auto reader = reader_.lock();
    told_ = reader != nullptr;
    return reader;
}

void ClientMailbox::set_reader(std::weak_ptr<MailboxReader> reader) {
    std::shared_ptr<MailboxReader> tell;
    {
        std::lock_guard lock(mutex_);
        reader_ = std::move(reader);
        tell = arm_wake();
    }
    if (tell) tell->mail_arrived();
}

void ClientMailbox::put(const ClientSubMsg& msg) {
    // An empty exclude matches no owner.
    const Publication one{msg, std::nullopt};
    put_all(std::span(&one, 1), ClientId{});
}

void ClientMailbox::put_all(std::span<const Publication> batch, ClientId owner) {
    std::shared_ptr<MailboxReader> tell;
    {
        std::lock_guard lock(mutex_);
        for (const Publication& publication : batch) {
            if (publication.exclude == owner) continue;
            if (closed_ || overflowed_) return;
            if (items_.size() >= bound_) {
                overflowed_ = true;
                items_.clear();
                items_.shrink_to_fit();
                return;
            }
            items_.push_back(publication.msg);
        }
        tell = arm_wake();
    }
    if (tell) tell->mail_arrived();
}

std::vector<ClientSubMsg> ClientMailbox::take() {
    std::vector<ClientSubMsg> taken;
    std::lock_guard lock(mutex_);
    taken.swap(items_);
    told_ = false;
    return taken;
}

bool ClientMailbox::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

void ClientMailbox::close() {
    std::vector<ClientSubMsg> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
}

ClientDirectory::ClientDirectory(korvel::system::RandomSource ids, std::size_t mailbox_bound)
    : ids_(std::move(ids)), mailbox_bound_(mailbox_bound) {}

ClientDirectoryPtr ClientDirectory::make(korvel::system::RandomSource ids, std::size_t mailbox_bound) {
    return ClientDirectoryPtr(new ClientDirectory(std::move(ids), mailbox_bound));
}

std::pair<ClientId, std::shared_ptr<ClientMailbox>> ClientDirectory::subscribe() {
    const ClientId id = ids_();
    auto mailbox = std::make_shared<ClientMailbox>(mailbox_bound_);
    std::shared_ptr<ClientMailbox> replaced;
    {
        std::lock_guard lock(mutex_);
        auto [it, added] = clients_.try_emplace(id, mailbox);
        if (!added) replaced = std::exchange(it->second, mailbox);
    }
    if (replaced) replaced->close();
    return {id, std::move(mailbox)};
}

void ClientDirectory::unsubscribe(ClientId id) {
    std::shared_ptr<ClientMailbox> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(id);
        if (it == clients_.end()) return;
        gone = std::move(it->second);
        clients_.erase(it);
    }
    gone->close();
}

void ClientDirectory::publish(const ClientSubMsg& msg, std::optional<ClientId> exclude) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, mailbox] : clients_) {
        if (id != exclude) mailbox->put(msg);
    }
}

void ClientDirectory::publish_all(std::span<const Publication> batch) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, mailbox] : clients_) mailbox->put_all(batch, id);
}

}  // namespace veyd2::irc
