// A seen filter shared by tasks: `co_await seen->push(id)` is true exactly once
// for each item among the last SEEN_CAPACITY distinct ones, however many tasks
// push it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "korvel/system/async_mutex.hpp"
#include "veyd/chat/event_hash.hpp"
#include "veyd/chat/seen_set.hpp"

namespace veyd2 {

template <class T>
class Seen;

template <class T>
using SeenPtr = std::shared_ptr<Seen<T>>;

template <class T>
class Seen {
public:
    static SeenPtr<T> make() { return std::make_shared<Seen<T>>(); }

    boost::asio::awaitable<bool> push(T item) {
        auto guard = co_await items_.lock();
        co_return guard->push(item);
    }

private:
    korvel::system::AsyncLocked<SeenSet<T>> items_;
};

}  // namespace veyd2
