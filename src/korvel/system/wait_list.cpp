#include "korvel/system/wait_list.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace korvel::system {

asio::awaitable<void> ensure_not_cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

// Lives in the parked coroutine's cancellation slot. It may fire after the
// task was woken (then it finds nothing) or after the primitive is gone.
class WaitList::CancelParked {
public:
    CancelParked(std::weak_ptr<WaitList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}

    void operator()(asio::cancellation_type_t) {
        const auto list = list_.lock();
        if (!list) {
            return;
        }
        std::unique_lock lock(list->mutex);
        const auto it = list->parked_.find(id_);
        if (it == list->parked_.end()) {
            return;
        }
        auto parked = list->take(it);
        lock.unlock();
        complete(std::move(parked), asio::error::operation_aborted);
    }

private:
    std::weak_ptr<WaitList> list_;
    std::uint64_t id_;
};

void WaitList::enqueue(asio::any_io_executor executor, Resume resume, asio::cancellation_slot slot,
                       WaitRegistry& registry) {
    const auto id = next_id_++;
    parked_.emplace(id, Parked{std::move(executor), std::move(resume), &registry});
    registry.add(*this, id);
    if (slot.is_connected()) {
        slot.emplace<CancelParked>(weak_from_this(), id);
    }
}

WaitList::Parked WaitList::take(std::map<std::uint64_t, Parked>::iterator it) {
    auto node = parked_.extract(it);
    node.mapped().registry->remove(this, node.key());
    return std::move(node.mapped());
}

std::optional<WaitList::Resume> WaitList::withdraw(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto node = parked_.extract(id);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped().resume);
}

void WaitList::complete(Parked parked, boost::system::error_code ec) {
    // Posted: resuming inline would run the woken task inside the waker (and
    // under its lock), or inside the cancellation signal that is firing.
    asio::post(parked.executor, [resume = std::move(parked.resume), ec]() mutable { resume(ec); });
}

bool WaitList::wake_one() {
    if (parked_.empty()) {
        return false;
    }
    complete(take(parked_.begin()), {});
    return true;
}

void WaitList::wake_all() {
    while (wake_one()) {
    }
}

}  // namespace korvel::system
