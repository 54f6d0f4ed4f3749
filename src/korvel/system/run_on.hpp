// Runs an awaitable on another executor (a socket's strand) and hands its
// value back to the caller, with the caller's cancellation forwarded.
//
// Why not plain co_spawn(executor, op, use_awaitable): in this Asio version
// its cancellation forwarder posts the cancellation to the other executor
// with a raw pointer into itself, and frees itself as soon as the operation
// completes. A cancellation that meets a completion (a channel stopped while
// its read finishes) then writes to freed memory. Here the forwarded signal
// is shared by everything that may still emit it, so a late cancellation
// only finds nothing left to cancel.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace korvel::system {

namespace asio = boost::asio;

template <class T, class Executor>
asio::awaitable<T> run_on(Executor executor, asio::awaitable<T> op) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([signal, executor](asio::cancellation_type type) {
            asio::dispatch(executor, [signal, type] { signal->emit(type); });
        });
    }
    auto result = co_await asio::co_spawn(executor, std::move(op),
                                          asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    if (slot.is_connected()) {
        slot.clear();
    }
    co_return result;
}

}  // namespace korvel::system
