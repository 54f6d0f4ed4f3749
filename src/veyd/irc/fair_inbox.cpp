#include "veyd/irc/fair_inbox.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "korvel/system/wait_list.hpp"

namespace veyd2::irc {

namespace inbox_detail {

// One client's pending messages. Its own mutex serves only to park the
// client's reader; `items` belongs to the shared state's mutex, and `pending`
// mirrors its size for the reader's check.
struct Lane : korvel::system::WaitList {
    explicit Lane(ClientId i) : id(i) {}
    const ClientId id;
    std::deque<NotifierMsg> items;
    std::atomic<std::size_t> pending{0};
};

// Its mutex guards everything but the atomics; the message task parks on it.
struct Shared : korvel::system::WaitList {
    explicit Shared(std::size_t bound) : per_client(std::max<std::size_t>(bound, 1)) {}
    const std::size_t per_client;
    // The lanes with something pending, in the order they are served.
    std::deque<std::shared_ptr<Lane>> turns;
    std::size_t senders = 1;
    bool receiver = true;
    std::atomic<bool> receiver_gone{false};

    void add_sender() {
        std::lock_guard lock(mutex);
        ++senders;
    }
    void drop_sender() {
        std::lock_guard lock(mutex);
        if (--senders == 0) wake_all();
    }
};

void wake_reader(Lane& lane) {
    std::lock_guard lock(lane.mutex);
    lane.wake_all();
}

}  // namespace inbox_detail

using inbox_detail::Lane;
using inbox_detail::Shared;

InboxLane::InboxLane(std::shared_ptr<Shared> shared, std::shared_ptr<Lane> lane)
    : shared_(std::move(shared)), lane_(std::move(lane)) {}

InboxLane::~InboxLane() { shared_->drop_sender(); }

korvel::Result<void> InboxLane::send(NotifierMsg msg) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver) return korvel::fail(korvel::Error::queue_send());
    lane_->items.push_back(std::move(msg));
    lane_->pending.store(lane_->items.size());
    if (lane_->items.size() == 1) shared_->turns.push_back(lane_);
    shared_->wake_all();
    return {};
}

asio::awaitable<void> InboxLane::room() {
    auto lane = lane_;
    auto shared = shared_;
    for (;;) {
        if (lane->pending.load() < shared->per_client || shared->receiver_gone.load()) co_return;
        auto* raw_lane = lane.get();
        auto* raw_shared = shared.get();
        co_await korvel::system::WaitList::park(lane, [raw_lane, raw_shared] {
            return raw_lane->pending.load() <= raw_shared->per_client / 2 || raw_shared->receiver_gone.load();
        });
    }
}

InboxSender::InboxSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

InboxSender::InboxSender(const InboxSender& other) : shared_(other.shared_) { shared_->add_sender(); }

InboxSender::~InboxSender() {
    if (shared_) shared_->drop_sender();
}

std::shared_ptr<InboxLane> InboxSender::lane(ClientId id) const {
    shared_->add_sender();
    return std::shared_ptr<InboxLane>(new InboxLane(shared_, std::make_shared<Lane>(id)));
}

InboxReceiver::InboxReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

InboxReceiver::~InboxReceiver() {
    if (!shared_) return;
    std::deque<std::shared_ptr<Lane>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = false;
        shared_->receiver_gone.store(true);
        dropped.swap(shared_->turns);
        for (auto& lane : dropped) lane->items.clear();
    }
    // Readers parked on a full lane must not wait for a turn that never comes.
    for (auto& lane : dropped) inbox_detail::wake_reader(*lane);
}

std::optional<NotifierItem> InboxReceiver::try_receive() {
    std::optional<NotifierItem> item;
    std::shared_ptr<Lane> drained;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->turns.empty()) return item;
        auto lane = std::move(shared_->turns.front());
        shared_->turns.pop_front();
        item.emplace(std::move(lane->items.front()), lane->id);
        lane->items.pop_front();
        const std::size_t left = lane->items.size();
        lane->pending.store(left);
        // A held-back reader resumes once its lane is half empty, not at
        // every message taken from a full one.
        if (left == shared_->per_client / 2) drained = lane;
        if (left > 0) shared_->turns.push_back(std::move(lane));
    }
    if (drained) inbox_detail::wake_reader(*drained);
    return item;
}

asio::awaitable<korvel::Result<NotifierItem>> InboxReceiver::receive() {
    auto shared = shared_;
    for (;;) {
        if (auto item = try_receive()) co_return std::move(*item);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->turns.empty() && shared->senders == 0) co_return korvel::fail(korvel::Error::queue_recv());
        }
        auto* raw = shared.get();
        co_await korvel::system::WaitList::park(shared, [raw] { return !raw->turns.empty() || raw->senders == 0; });
    }
}

std::pair<InboxSender, InboxReceiver> fair_inbox(std::size_t per_client) {
    auto shared = std::make_shared<Shared>(per_client);
    return {InboxSender(shared), InboxReceiver(shared)};
}

}  // namespace veyd2::irc
