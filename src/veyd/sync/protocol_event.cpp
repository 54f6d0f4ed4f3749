/*
 * Runs five endless jobs for one peer channel: four each read one kind of message, and the fifth
 * sends the local leaves on a timer. An event goes from the receive job into the shared table of
 * unconfirmed events, and the inv job later moves it from there to the graph or asks the peer for
 * what is missing. The getdata and syncevent jobs only read the table and the graph to answer the
 * peer. Where both locks are held at once, the table's is taken before the graph's. A job ends
 * when its receive or its send reports an error.
 */
#include "veyd/sync/protocol_event.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/net/protocol/protocol_subscription.hpp"
#include "korvel/url/url.hpp"
#include "veyd/chat/sodium_init.hpp"

namespace veyd2 {

namespace asio = boost::asio;
using korvel::Result;
using korvel::fail;
using korvel::net::ChannelPtr;
using korvel::net::MessageSubscription;
using korvel::net::P2pPtr;

namespace {

constexpr const char* kTarget = "veyd";

// The distinct ids among the first `cap` of a request, in first-seen order.
std::vector<EventHash> distinct_first(const std::vector<EventHash>& ids, std::size_t cap) {
    // The cap counts entries read, not distinct ids: of A, A, B with a cap of 2 only the two A's
    // are looked at, so the result is A alone.
    std::vector<EventHash> distinct;
    std::unordered_set<EventHash, EventHashHasher> seen;
    for (const EventHash& id : std::span(ids).first(std::min(cap, ids.size()))) {
        if (seen.insert(id).second) distinct.push_back(id);
    }
    return distinct;
}

std::uint64_t fresh_inventory_id() {
    // libsodium has to be initialised before its random generator is used. All 64 bits of the id
    // are then random, so two nodes need no coordination to pick different ids.
    ensure_sodium();
    std::uint64_t id = 0;
    randombytes_buf(&id, sizeof id);
    return id;
}

}  // namespace

// Members are initialised in the order the class declares them, so the jobs manager gets its copy
// of the channel pointer before the pointer is moved into `channel_`. Declaring `channel_` ahead
// of `jobs_manager_` would hand the manager a null channel.
ProtocolEvent::ProtocolEvent(ChannelPtr channel, P2pPtr p2p, MessageSubscription<Event> event_subscription,
                             MessageSubscription<Inv> inv_subscription,
                             MessageSubscription<GetData> getdata_subscription,
                             MessageSubscription<SyncEvent> syncevent_subscription, ModelPtr model,
                             SeenPtr<EventHash> seen_events, SeenPtr<std::uint64_t> seen_inventory,
                             UnreadEventsPtr unread_events, ProtocolEventOptions options)
    : jobs_manager_(korvel::net::ProtocolJobsManager::make("ProtocolEvent", channel)),
      event_subscription_(std::move(event_subscription)),
      inv_subscription_(std::move(inv_subscription)),
      getdata_subscription_(std::move(getdata_subscription)),
      syncevent_subscription_(std::move(syncevent_subscription)),
      p2p_(std::move(p2p)),
      channel_(std::move(channel)),
      model_(std::move(model)),
      seen_events_(std::move(seen_events)),
      seen_inventory_(std::move(seen_inventory)),
      unread_events_(std::move(unread_events)),
      options_(options) {}

asio::awaitable<Result<korvel::net::ProtocolBasePtr>> ProtocolEvent::init(
    ChannelPtr channel, P2pPtr p2p, ModelPtr model, SeenPtr<EventHash> seen_events,
    SeenPtr<std::uint64_t> seen_inventory, UnreadEventsPtr unread_events, ProtocolEventOptions options) {
    auto& subsystem = channel->get_message_subsystem();
    // The four dispatchers are added before the first subscription, since a subscription needs the
    // dispatcher of its message type to be there already.
    co_await subsystem.add_dispatch<Event>();
    co_await subsystem.add_dispatch<Inv>();
    co_await subsystem.add_dispatch<GetData>();
    co_await subsystem.add_dispatch<SyncEvent>();
    using korvel::net::subscribe_for_protocol;
    auto event_subscription = co_await subscribe_for_protocol<Event>(channel, "Missing Event dispatcher!");
    // A failed subscription ends the setup here and in the three checks below. The subscriptions
    // made so far are locals and are destroyed on return, so no half-built protocol gets out.
    if (!event_subscription) co_return fail(event_subscription.error());
    auto inv_subscription = co_await subscribe_for_protocol<Inv>(channel, "Missing Inv dispatcher!");
    if (!inv_subscription) co_return fail(inv_subscription.error());
    auto getdata_subscription = co_await subscribe_for_protocol<GetData>(channel, "Missing GetData dispatcher!");
    if (!getdata_subscription) co_return fail(getdata_subscription.error());
    auto syncevent_subscription =
        co_await subscribe_for_protocol<SyncEvent>(channel, "Missing SyncEvent dispatcher!");
    if (!syncevent_subscription) co_return fail(syncevent_subscription.error());
    // The constructor is private, so `make_shared` cannot reach it. The shared pointer has to own
    // the object from the start, because `start` calls `shared_from_this`.
    co_return Self(new ProtocolEvent(std::move(channel), std::move(p2p), std::move(*event_subscription),
                                     std::move(*inv_subscription), std::move(*getdata_subscription),
                                     std::move(*syncevent_subscription), std::move(model), std::move(seen_events),
                                     std::move(seen_inventory), std::move(unread_events), options));
}

asio::awaitable<Result<>> ProtocolEvent::start(korvel::system::ExecutorPtr executor) {
    KLOG_DEBUG(kTarget, "ProtocolEvent::start() [START]");
    // The manager is started before the first job is handed to it. Each job is a static coroutine
    // that takes the shared pointer by value, so its frame keeps the protocol alive across every
    // suspension.
    jobs_manager_->start(executor);
    jobs_manager_->spawn(handle_receive_event(shared_from_this()), executor);
    jobs_manager_->spawn(handle_receive_inv(shared_from_this()), executor);
    jobs_manager_->spawn(handle_receive_getdata(shared_from_this()), executor);
    jobs_manager_->spawn(handle_receive_syncevent(shared_from_this()), executor);
    jobs_manager_->spawn(send_sync_hash_loop(shared_from_this()), executor);
    KLOG_DEBUG(kTarget, "ProtocolEvent::start() [END]");
    co_return Result<>{};
}

asio::awaitable<Result<>> ProtocolEvent::handle_receive_event(Self self) {
    KLOG_DEBUG(kTarget, "ProtocolEvent::handle_receive_event() [START]");
    const std::vector<korvel::Url> exclude{self->channel_->address()};
    for (;;) {
        auto received = co_await self->event_subscription_.receive();
        if (!received) co_return fail(received.error());
        // The size is checked before the event is copied, hashed or entered in the seen filter, so
        // an oversized one leaves no trace in the shared state and the job goes on with the next
        // message.
        if (const std::size_t size = (*received)->encoded_size(); size > MAX_EVENT_BYTES) {
            KLOG_DEBUG(kTarget, "ProtocolEvent::handle_receive_event(): dropping an event of {} bytes from {}",
                       size, self->channel_->address().str());
            continue;
        }
        // A copy of the received message, since the count is changed below and the event is moved
        // away at the end. The id is computed first because it is still needed after that.
        Event event = **received;
        const EventHash id = event.hash();
        // The filter is shared by the channels, so when two peers deliver the same event only the
        // first delivery is stored, announced and passed on.
        if (!co_await self->seen_events_->push(id)) continue;
        event.read_confirms += 1;
        {
            // Stored before it is announced: a peer that answers the inv with a getdata at once
            // must find the event in the table. The scope releases the lock before the two
            // broadcasts.
            auto table = co_await self->unread_events_->lock();
            table->insert(event);
        }
        co_await self->send_inv(id);
        co_await self->p2p_->broadcast_with_exclude(std::move(event), exclude, self->channel_->source());
    }
}

// Unlike the event, the announcement also goes back to the peer that sent it. That peer may be
// pacing its own events and waits for this inv before it counts the event as arrived.
asio::awaitable<void> ProtocolEvent::send_inv(const EventHash& id) {
    // Not pushed into the inventory filter: the node's own announcement that
    // comes back through other peers counts as a confirmation here too.
    // A named list: g++ 12 rejects braced lists inside a co_await expression.
    std::vector<InvItem> items(1, InvItem(fresh_inventory_id(), id));
    co_await p2p_->broadcast(Inv(std::move(items)), channel_->source());
}

asio::awaitable<Result<>> ProtocolEvent::handle_receive_inv(Self self) {
    KLOG_DEBUG(kTarget, "ProtocolEvent::handle_receive_inv() [START]");
    const std::vector<korvel::Url> exclude{self->channel_->address()};
    const auto& pacer = self->options_.own_events;
    // The peer takes the node's own events while its announcements are read.
    const auto taking = pacer ? pacer->open(self->channel_->source(),
                                            [p2p = self->p2p_, channel = self->channel_](
                                                const korvel::net::OutgoingPacketPtr& packet) {
                                                // The result goes back to the pacer, for which false
                                                // means that the channel refused the packet. The
                                                // lambda holds the node and the channel by shared
                                                // pointer, not the protocol.
                                                return p2p->offer_own(channel, packet);
                                            })
                              : nullptr;
    for (;;) {
        auto received = co_await self->inv_subscription_.receive();
        if (!received) co_return fail(received.error());
        const Inv& inv = **received;
        // `front()` on an empty list is undefined, so an empty inv is skipped before any item is
        // touched.
        if (inv.items.empty()) continue;
        // Only the first item is looked at; the others travel on unchanged.
        const InvItem& item = inv.items.front();
        // Done before the filter, which is shared by the channels. If peer B's inv reaches this
        // node through C first, B's own copy is a duplicate by its inventory id but still proves
        // that B has the event.
        if (pacer) pacer->acknowledged(self->channel_->source(), item.hash);
        if (!co_await self->seen_inventory_->push(item.id)) continue;
        std::optional<EventHash> request;
        {
            // Table first, then the graph: the order every user of both keeps.
            // Held across the commit, so that no other channel finds the event
            // in neither place while it moves from the table to the graph.
            auto table = co_await self->unread_events_->lock();
            bool held = table->contains(item.hash);
            if (!held) {
                // An event pruned from the graph is not fetched again.
                auto model = co_await self->model_->lock();
                held = model->knows(item.hash);
            }
            if (!held) {
                // Held nowhere, so the event itself is asked for. Otherwise the confirmation is
                // counted: arrival gave one, a first new inventory id makes two, a second makes
                // three, and only then is there an event to commit. What `new_event` returns is
                // the missing parent, if any.
                request = item.hash;
            } else if (auto confirmed = table->inc_read_confirms(item.hash)) {
                request = co_await self->new_event(*confirmed);
            }
        }
        // Reached after the table's lock is released, as the send may wait for this peer. If it
        // fails the job ends and the inv is not passed on.
        if (request) {
            std::vector<EventHash> ids(1, *request);
            if (auto sent = co_await self->send_getdata(std::move(ids)); !sent) co_return sent;
        }
        // The whole inv is copied with its inventory ids unchanged, so that other nodes recognise
        // it when it reaches them by several paths.
        co_await self->p2p_->broadcast_with_exclude(Inv(inv), exclude, self->channel_->source());
    }
}

asio::awaitable<std::optional<EventHash>> ProtocolEvent::new_event(const Event& event) {
    // Takes the graph's lock while the caller still holds the table's, which keeps the common lock
    // order.
    auto model = co_await model_->lock();
    // A parent pruned for the graph's capacity is not asked for: the event
    // goes under the root.
    if (!model->knows(event.parent_hash)) co_return event.parent_hash;
    model->add(event);
    co_return std::nullopt;
}

asio::awaitable<Result<>> ProtocolEvent::send_getdata(std::vector<EventHash> ids) {
    co_return co_await channel_->send(GetData(std::move(ids)));
}

asio::awaitable<Result<>> ProtocolEvent::handle_receive_getdata(Self self) {
    KLOG_DEBUG(kTarget, "ProtocolEvent::handle_receive_getdata() [START]");
    for (;;) {
        auto received = co_await self->getdata_subscription_.receive();
        if (!received) co_return fail(received.error());
        for (const EventHash& id : distinct_first((*received)->hashes, self->options_.max_getdata_ids)) {
            // The event is copied out under the lock, because the pointer from the table may not
            // be used once the lock is gone.
            std::optional<Event> found;
            {
                auto table = co_await self->unread_events_->lock();
                if (const Event* held = table->find(id)) found = *held;
            }
            if (!found) {
                // The table was searched first, and the order matters: a commit holds the table's
                // lock until the event is in the graph, so an event that has just left the table
                // is found here.
                auto model = co_await self->model_->lock();
                found = model->get_event(id);
            }
            // An id found in neither place is passed over without an answer, and the rest of the
            // request is still served.
            if (!found) continue;
            if (auto sent = co_await self->channel_->send(std::move(*found)); !sent) co_return sent;
        }
    }
}

asio::awaitable<Result<>> ProtocolEvent::handle_receive_syncevent(Self self) {
    KLOG_DEBUG(kTarget, "ProtocolEvent::handle_receive_syncevent() [START]");
    for (;;) {
        auto received = co_await self->syncevent_subscription_.receive();
        if (!received) co_return fail(received.error());
        std::vector<EventHash> behind = distinct_first((*received)->leaves, self->options_.max_sync_leaves);
        {
            auto model = co_await self->model_->lock();
            // A leaf that is a leaf here too has no children to send. If the peer lists A and B,
            // and here A is a leaf while B has the child C, only B stays and C is sent.
            std::erase_if(behind, [&](const EventHash& leaf) { return model->is_leaf(leaf); });
        }
        // A batch of one peer leaf's children at a time, never held while
        // sending. A batch resumes after the last child sent; when that one
        // has been pruned meanwhile the answer for this leaf ends there.
        for (const EventHash& leaf : behind) {
            for (std::optional<EventHash> after;;) {
                std::vector<Event> children;
                {
                    auto model = co_await self->model_->lock();
                    children = model->get_event_children(leaf, after, self->options_.sync_answer_batch);
                }
                if (children.empty()) break;
                // Taken before the loop below moves the children away. With a batch of 2 and
                // children c1, c2, c3 the rounds give c1 and c2, then c3, then nothing, which ends
                // the loop.
                after = children.back().hash();
                for (Event& child : children) {
                    if (auto sent = co_await self->channel_->send(std::move(child)); !sent) co_return sent;
                }
            }
        }
    }
}

asio::awaitable<Result<>> ProtocolEvent::send_sync_hash_loop(Self self) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The wait comes first, so the first list leaves one interval after the start. The timer
        // is set again only after a send has finished, so a slow send delays the next list and
        // lists do not pile up.
        timer.expires_after(self->options_.sync_interval);
        co_await timer.async_wait(asio::use_awaitable);
        std::vector<EventHash> leaves;
        {
            auto model = co_await self->model_->lock();
            leaves = model->find_recent_leaves(self->options_.max_sync_leaves);
        }
        // An empty list is sent as well. The leaves were copied out, so the graph is unlocked
        // during the send.
        if (auto sent = co_await self->channel_->send(SyncEvent(std::move(leaves))); !sent) co_return sent;
    }
}

korvel::net::ProtocolConstructor event_protocol_constructor(ModelPtr model, SeenPtr<EventHash> seen_events,
                                                            SeenPtr<std::uint64_t> seen_inventory,
                                                            UnreadEventsPtr unread_events,
                                                            ProtocolEventOptions options) {
    // Not a coroutine itself: the arguments are copied into init's frame, so
    // nothing refers back to this lambda once it has returned.
    return [model = std::move(model), seen_events = std::move(seen_events),
            seen_inventory = std::move(seen_inventory), unread_events = std::move(unread_events),
            options](ChannelPtr channel, P2pPtr p2p) {
        // The channel and the node are new for each call and are moved on. The shared objects are
        // copied, since the same lambda serves one channel after another and must keep its own
        // pointers.
        return ProtocolEvent::init(std::move(channel), std::move(p2p), model, seen_events, seen_inventory,
                                   unread_events, options);
    };
}

}  // namespace veyd2
