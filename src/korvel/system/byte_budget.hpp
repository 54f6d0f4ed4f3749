// A budget of bytes that many tasks share: a task takes a part before it
// comes to hold that many bytes, and the part's lease gives it back. Parts are
// granted in the order they were asked for, and a part larger than the whole
// budget is granted once nothing else is held, so every taker gets its turn.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace korvel::system {

namespace asio = boost::asio;

class ByteBudget {
    struct State;
    class InLine;

public:
    // Gives its bytes back when destroyed; movable, not copyable. An empty
    // lease holds nothing.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        std::size_t bytes() const { return bytes_; }

    private:
        friend class ByteBudget;
        Lease(std::shared_ptr<State> state, std::size_t bytes);
        void release();

        std::shared_ptr<State> state_;
        std::size_t bytes_ = 0;
    };

    explicit ByteBudget(std::size_t limit);

    // Waits for the takers before this one, then for room beside what is
    // held. Honours cancellation: a cancelled taker leaves the line holding
    // nothing. The lease may outlive the budget object.
    asio::awaitable<Lease> take(std::size_t bytes) const;

    std::size_t limit() const;
    // Bytes granted and not given back yet.
    std::size_t held() const;
    // Takers waiting for their part.
    std::size_t waiting() const;

private:
    std::shared_ptr<State> state_;
};

using ByteBudgetPtr = std::shared_ptr<const ByteBudget>;

}  // namespace korvel::system
