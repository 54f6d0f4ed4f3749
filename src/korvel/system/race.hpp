// Runs two awaitables at once; the first to finish wins and the other is
// cancelled. When `race` returns, the loser has ended completely (its frame
// and the locals in it are destroyed), so nothing it held outlives the race.
// Both are started: the one started second runs up to its first suspension
// even when the first has already finished, and if it finishes too its result
// is dropped (a value it took from a queue is lost). Check what is ready
// before racing where that matters.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "korvel/system/random.hpp"

namespace korvel::system {

namespace asio = boost::asio;

// Which operand is started first. It decides a tie, when both can finish
// without suspending: the one started first wins. The operands run on the
// caller's executor; on a strand (every task has one) the order is exact.
enum class RaceStart : std::uint8_t { A, B };

// A fair coin for the start order, drawn from `source`.
inline RaceStart random_start(const RandomSource& source) {
    return (source() & 1) != 0 ? RaceStart::B : RaceStart::A;
}

namespace race_detail {

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <std::size_t I, class V, class T>
asio::awaitable<std::optional<V>> entrant(asio::awaitable<T> op) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        co_return std::optional<V>(std::in_place, std::in_place_index<I>);
    } else {
        co_return std::optional<V>(std::in_place, std::in_place_index<I>, co_await std::move(op));
    }
}

}  // namespace race_detail

// The winner's value (index 0 for `a`, 1 for `b`), or the winner's exception.
// A cancellation of the race itself reaches both operands.
template <class A, class B>
asio::awaitable<std::variant<race_detail::Value<A>, race_detail::Value<B>>> race(
    asio::awaitable<A> a, asio::awaitable<B> b, RaceStart start = RaceStart::A) {
    using V = std::variant<race_detail::Value<A>, race_detail::Value<B>>;
    auto executor = co_await asio::this_coro::executor;
    auto group = [&executor](asio::awaitable<std::optional<V>> x,
                             asio::awaitable<std::optional<V>> y) {
        return asio::experimental::make_parallel_group(
                   asio::co_spawn(executor, std::move(x), asio::deferred),
                   asio::co_spawn(executor, std::move(y), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    };
    auto entrant_a = race_detail::entrant<0, V>(std::move(a));
    auto entrant_b = race_detail::entrant<1, V>(std::move(b));
    // Plain statements, no conditional expression around the co_await: g++ 12
    // destroys the temporaries of such an expression twice in a coroutine.
    std::tuple<std::array<std::size_t, 2>, std::exception_ptr, std::optional<V>, std::exception_ptr,
               std::optional<V>>
        outcome;
    if (start == RaceStart::A) {
        outcome = co_await group(std::move(entrant_a), std::move(entrant_b));
    } else {
        outcome = co_await group(std::move(entrant_b), std::move(entrant_a));
    }
    const bool first_won = std::get<0>(outcome)[0] == 0;
    auto& error = first_won ? std::get<1>(outcome) : std::get<3>(outcome);
    if (error) {
        std::rethrow_exception(error);
    }
    auto& value = first_won ? std::get<2>(outcome) : std::get<4>(outcome);
    co_return std::move(*value);
}

}  // namespace korvel::system
