// A mutex for coroutines: `auto guard = co_await mutex.lock();` suspends the
// task instead of blocking its thread. Waiters get the lock in arrival order;
// a waiter that is cancelled leaves the line at once and never gets the lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "korvel/system/wait_list.hpp"

namespace korvel::system {

class AsyncMutex {
    struct State;

public:
    // Holds the lock until destroyed or `unlock`ed; movable, not copyable.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Releases early; passes the lock to the oldest waiter, if any.
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(State* state) : state_(state) {}
        State* state_;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // The mutex must outlive every guard and every pending `lock`.
    asio::awaitable<Guard> lock();
    std::optional<Guard> try_lock();

private:
    static void release(State& state);
    std::shared_ptr<State> state_;
};

// A value that is only reached through an AsyncMutex.
template <class T>
class AsyncLocked {
public:
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class AsyncLocked;
        Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
        AsyncMutex::Guard lock_;
        T* value_;
    };

    template <class... Args>
    explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace korvel::system
