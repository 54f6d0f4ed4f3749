#include "korvel/system/wait_registry.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <vector>

#include "korvel/system/wait_list.hpp"

namespace korvel::system {

asio::execution_context::id WaitRegistry::id;

WaitRegistry::WaitRegistry(asio::execution_context& context) : service(context) {}

WaitRegistry& WaitRegistry::of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<WaitRegistry>(context)) {
        // A context shuts its services down in reverse order of registration.
        // Registered after the strand service, this one frees every parked
        // task before strands start refusing work; otherwise a wake aimed at a
        // refusing strand would destroy a frame inline, under a wait list's lock.
        (void)asio::make_strand(executor);
    }
    return asio::use_service<WaitRegistry>(context);
}

void WaitRegistry::add(WaitList& list, std::uint64_t parked_id) {
    std::lock_guard lock(mutex_);
    parked_.emplace(Key{&list, parked_id}, list.weak_from_this());
}

void WaitRegistry::remove(const WaitList* list, std::uint64_t parked_id) {
    std::lock_guard lock(mutex_);
    parked_.erase(Key{list, parked_id});
}

void WaitRegistry::shutdown() {
    std::map<Key, std::weak_ptr<WaitList>> parked;
    {
        std::lock_guard lock(mutex_);
        parked.swap(parked_);
    }
    std::vector<WaitList::Resume> dropped;
    for (const auto& [key, weak] : parked) {
        // Null when a wake on another thread got there first.
        if (const auto list = weak.lock()) {
            if (auto resume = list->withdraw(key.second)) {
                dropped.push_back(std::move(*resume));
            }
        }
    }
    // Destroyed here, outside every lock: a freed frame may own the very
    // primitive it was parked on, or wake other wait lists as it goes.
}

}  // namespace korvel::system
