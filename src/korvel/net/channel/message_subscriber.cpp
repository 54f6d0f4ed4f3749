/*
 * Routes each received packet by its command name to the dispatcher registered for it, and passes
 * a channel error to every dispatcher in the table. A packet goes from notify through find to the
 * dispatcher's trigger; the table's lock covers the lookup alone. The header's templates reach the
 * log and the invariant abort through the plain functions here.
 */
#include "korvel/net/channel/message_subscriber.hpp"

#include "korvel/log/log.hpp"
#include "korvel/net/channel/invariant.hpp"
#include "korvel/text/text.hpp"

namespace korvel::net {

namespace dispatch_detail {

namespace {
constexpr const char* kDeliveryTarget = "net::message_subscriber::_trigger_all()";
}  // namespace

void log_decode_failure(const IoError& error) {
    KLOG_DEBUG("net::message_subscriber::trigger()", "Unable to decode data. Dropping...: {}",
               text::sanitize(error.display()));
}

void log_no_dispatcher(std::string_view command) {
    KLOG_WARN_LIMITED("net::message_subscriber::notify()", "Command '{}' did not find a dispatcher", log::excerpt(command));
}

bool delivery_logged() { return log::enabled(log::Level::Debug, kDeliveryTarget); }

// `phase` carries its own punctuation: "START, message=" with ok, "ping" and 2 gives "START,
// message=Ok(ping), subs=2".
void log_delivery(std::string_view phase, bool ok, std::string_view command, std::size_t subs) {
    KLOG_DEBUG(kDeliveryTarget, "{}{}({}), subs={}", phase, ok ? "Ok" : "Err", command, subs);
}

void foreign_dispatcher() { invariant_failure("Multiple messages registered with different names"); }

}  // namespace dispatch_detail

asio::awaitable<std::shared_ptr<MessageDispatcherInterface>> MessageSubsystem::find(std::string_view command) {
    auto dispatchers = co_await dispatchers_.lock();
    const auto found = dispatchers->find(command);
    if (found == dispatchers->end()) {
        co_return nullptr;
    }
    // The copied pointer keeps the dispatcher alive after the lock is released, even if
    // add_dispatch replaces the entry meanwhile.
    co_return found->second;
}

asio::awaitable<Delivery> MessageSubsystem::notify(std::string command, Bytes payload,
                                                   std::chrono::steady_clock::duration wait_limit,
                                                   system::ByteBudget::Lease lease) {
    auto dispatcher = co_await find(command);
    if (!dispatcher) {
        dispatch_detail::log_no_dispatcher(command);
        co_return Delivery::Done;
    }
    // The table is unlocked by now, so a delivery waiting on a full queue does not hold up
    // subscribe or add_dispatch.
    co_return co_await dispatcher->trigger(std::move(payload), wait_limit, std::move(lease));
}

asio::awaitable<void> MessageSubsystem::trigger_error(Error error) {
    auto dispatchers = co_await dispatchers_.lock();
    for (const auto& [name, dispatcher] : *dispatchers) {
        co_await dispatcher->trigger_error(error);
    }
}

}  // namespace korvel::net
