// The tasks parked on wait lists, per execution context. A primitive holds
// its parked task's resume handler while the task's frame holds the
// primitive: a task that is never woken would keep both alive for good. When
// the context shuts down, this service frees those tasks instead, as Asio
// does with its own pending operations.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace korvel::system {

namespace asio = boost::asio;

class WaitList;

class WaitRegistry final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit WaitRegistry(asio::execution_context& context);

    // The registry of the context that `executor` runs on.
    static WaitRegistry& of(const asio::any_io_executor& executor);

    // Both run under the wait list's mutex.
    void add(WaitList& list, std::uint64_t parked_id);
    void remove(const WaitList* list, std::uint64_t parked_id);

private:
    // Destroys, without invoking, the resume handlers of the tasks still
    // parked: their frames go, and with them what they held.
    void shutdown() override;

    using Key = std::pair<const WaitList*, std::uint64_t>;
    std::mutex mutex_;
    std::map<Key, std::weak_ptr<WaitList>> parked_;
};

}  // namespace korvel::system
