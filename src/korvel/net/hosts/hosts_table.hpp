// The URLs of the hosts store: a set that can also give up a member picked at
// random in constant time, which the store does when it is full.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "korvel/url/url.hpp"

namespace korvel::net {

class HostsTable {
public:
    bool contains(const Url& url) const { return index_.contains(url); }
    std::size_t size() const { return urls_.size(); }
    bool empty() const { return urls_.empty(); }
    // Every member, in no particular order.
    const std::vector<Url>& urls() const { return urls_; }

    // Does nothing when the URL is a member already.
    void insert(Url url);
    // Does nothing when the URL is no member.
    void erase(const Url& url);
    // Removes a member picked uniformly at random; does nothing when empty.
    void erase_random();

private:
    void erase_at(std::size_t position);

    std::vector<Url> urls_;
    // Member -> its position in urls_.
    std::unordered_map<Url, std::size_t> index_;
};

}  // namespace korvel::net
