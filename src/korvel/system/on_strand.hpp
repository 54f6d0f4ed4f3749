// Runs an awaitable on another strand and hands its result (or exception)
// back to the caller; a cancellation of the caller reaches it on that strand.
//
// co_spawn's own forwarding (Boost 1.81) posts a plain pointer to a signal
// that dies when the caller resumes, so a cancellation racing the end of the
// operation touched freed memory. Here the signal is shared with every posted
// emit and lives until the last one ran. The emit runs on the strand, so
// co_spawn's forwarding, which dispatches to that same strand, runs inline
// while the signal is still alive.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace korvel::system {

namespace asio = boost::asio;

namespace on_strand_detail {

// co_spawn wants a result type that has a default value.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
    co_return std::optional<T>(std::in_place, co_await std::move(op));
}

}  // namespace on_strand_detail

template <class T>
asio::awaitable<T> on_strand(asio::any_io_executor strand, asio::awaitable<T> op) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([signal, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [signal, type] { signal->emit(type); });
        });
    }
    // Resuming from here clears the caller's slot, which drops our handler.
    auto outcome = co_await asio::co_spawn(strand, on_strand_detail::boxed(std::move(op)),
                                           asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_return std::move(*outcome);
}

}  // namespace korvel::system
