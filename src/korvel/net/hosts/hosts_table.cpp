/*
 * Keeps a vector and an index in step: for each member, index_ gives its position in urls_, so a
 * change must update both.
 */
#include "korvel/net/hosts/hosts_table.hpp"

#include <random>
#include <utility>

#include "korvel/net/hosts/thread_rng.hpp"

namespace korvel::net {

void HostsTable::insert(Url url) {
    if (index_.contains(url)) return;
    // The size before the push is the new member's position.
    index_.emplace(url, urls_.size());
    urls_.push_back(std::move(url));
}

void HostsTable::erase(const Url& url) {
    const auto it = index_.find(url);
    if (it != index_.end()) erase_at(it->second);
}

void HostsTable::erase_random() {
    if (urls_.empty()) return;
    ThreadRng rng;
    std::uniform_int_distribution<std::size_t> pick(0, urls_.size() - 1);
    erase_at(pick(rng));
}

// The last member takes the place of the one that goes.
void HostsTable::erase_at(std::size_t position) {
    index_.erase(urls_[position]);
    // With [a, b, c], erasing position 0 drops a from the index, moves c to 0 and pops the tail.
    if (position + 1 != urls_.size()) {
        urls_[position] = std::move(urls_.back());
        index_[urls_[position]] = position;
    }
    urls_.pop_back();
}

}  // namespace korvel::net
