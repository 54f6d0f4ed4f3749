// The tasks parked on one of the runtime's primitives (mutex, queue, event),
// and the one place where they wait, wake and honour cancellation.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "korvel/system/wait_registry.hpp"

namespace korvel::system {

namespace asio = boost::asio;

// Throws operation_aborted (as Asio's own awaitables do) when the calling
// coroutine has been asked to stop.
asio::awaitable<void> ensure_not_cancelled();

class WaitList : public std::enable_shared_from_this<WaitList> {
public:
    // Guards the owning primitive's state together with the parked tasks.
    std::mutex mutex;

    // Parks the calling coroutine until `wake_one` or `wake_all` picks it.
    // `ready` runs under `mutex` just before parking; when it returns true the
    // coroutine does not park. A cancellation through the coroutine's slot ends
    // the wait at once with operation_aborted and leaves nothing parked.
    template <class Ready>
    static asio::awaitable<void> park(std::shared_ptr<WaitList> list, Ready ready);

    // Both need `mutex` held. A woken task resumes later on its own executor,
    // never inside the caller. A task still parked when its executor's
    // context shuts down is freed without being resumed.
    bool wake_one();
    void wake_all();

private:
    friend class WaitRegistry;
    using Resume = std::move_only_function<void(boost::system::error_code)>;
    struct Parked {
        asio::any_io_executor executor;
        Resume resume;
        WaitRegistry* registry;
    };
    class CancelParked;

    void enqueue(asio::any_io_executor executor, Resume resume, asio::cancellation_slot slot,
                 WaitRegistry& registry);
    // Needs `mutex` held; the task leaves the list and its registry.
    Parked take(std::map<std::uint64_t, Parked>::iterator it);
    // For the registry at shutdown, which has already forgotten the task.
    std::optional<Resume> withdraw(std::uint64_t id);
    static void complete(Parked parked, boost::system::error_code ec);

    std::uint64_t next_id_ = 0;
    // Ids grow, so the map's order is the order of arrival.
    std::map<std::uint64_t, Parked> parked_;
};

template <class Ready>
asio::awaitable<void> WaitList::park(std::shared_ptr<WaitList> list, Ready ready) {
    // A cancellation emitted before the slot handler exists would be missed.
    co_await ensure_not_cancelled();
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [&list, &ready](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            asio::any_io_executor executor = asio::get_associated_executor(handler);
            auto& registry = WaitRegistry::of(executor);
            std::unique_lock lock(list->mutex);
            if (ready()) {
                lock.unlock();
                complete(Parked{std::move(executor), Resume(std::move(handler)), &registry}, {});
                return;
            }
            list->enqueue(std::move(executor), Resume(std::move(handler)), slot, registry);
        },
        asio::use_awaitable);
}

}  // namespace korvel::system
